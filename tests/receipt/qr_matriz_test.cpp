#include "receipt/qr_matriz.hpp"

#include <gtest/gtest.h>

namespace tucano::receipt {
namespace {

TEST(CodificarQRCode, SymbolOrError) {
  auto curto = CodificarQRCode("abc");
  ASSERT_TRUE(curto.has_value()) << curto.error().Message();
  EXPECT_EQ(curto->Lado, 21);  // version 1
  EXPECT_EQ(curto->Modulos.size(), 21u * 21u);
  // The finder pattern in the top-left corner: a dark 7-module ring around a light ring.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(curto->Modulos[i], 1);
    EXPECT_EQ(curto->Modulos[6 * 21 + i], 1);
  }
  EXPECT_EQ(curto->Modulos[1 * 21 + 1], 0);

  EXPECT_EQ(CodificarQRCode("").error().Message(), "erro ao gerar QR Code: texto vazio");
  // Level M holds at most 2331 bytes in 8-bit mode (version 40).
  EXPECT_EQ(CodificarQRCode(std::string(4000, '\xC3')).error().Message(), "erro ao gerar QR Code: texto longo demais");
  EXPECT_TRUE(CodificarQRCode(std::string(2000, 'x')).has_value());
}

}  // namespace
}  // namespace tucano::receipt
