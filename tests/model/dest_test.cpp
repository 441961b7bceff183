/*
 * Checks when IsEmpty treats a note's recipient as empty: absent, or present with blank text
 * fields and no address.
 */
#include <gtest/gtest.h>

#include "model/nfe.hpp"

namespace tucano::model {
namespace {

TEST(DestIsEmpty, AbsentOrAllEmptyWithoutAddress) {
  EXPECT_TRUE(IsEmpty(std::nullopt));
  EXPECT_TRUE(IsEmpty(Dest{}));
}

TEST(DestIsEmpty, AnyFieldOrAPresentAddressMakesItNotEmpty) {
  Dest withAddress;
  withAddress.EnderDest.emplace();
  EXPECT_FALSE(IsEmpty(withAddress));
  // Pointers to members let one loop fill a single field on a fresh record, so a field that
  // IsEmpty ignored would fail under its own name.
  const std::pair<const char*, std::string Dest::*> fields[] = {
      {"CNPJ", &Dest::CNPJ}, {"CPF", &Dest::CPF}, {"idEstrangeiro", &Dest::IdEstrangeiro},
      {"xNome", &Dest::XNome}, {"indIEDest", &Dest::IndIEDest}, {"IE", &Dest::IE},
      {"ISUF", &Dest::ISUF}, {"IM", &Dest::IM}, {"email", &Dest::Email}};
  for (const auto& [name, field] : fields) {
    SCOPED_TRACE(name);
    Dest d;
    d.*field = std::string(1, 'x');
    EXPECT_FALSE(IsEmpty(d));
  }
}

}  // namespace
}  // namespace tucano::model
