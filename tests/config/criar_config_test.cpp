/*
 * Checks that MergeConfig lays the given configuration over the stored one member by member, in
 * both sections, with an empty member meaning "keep what is stored".
 */
#include "config/criar_config.hpp"

#include <gtest/gtest.h>

namespace tucano::config {
namespace {

TEST(MergeConfig, NonEmptyReplacesAndEmptyNeverClears) {
  ConfigNfce stored;
  stored.NFE.UF = "PR";
  stored.NFE.CNPJ = "111";
  stored.NFE.Certificado = "old";
  stored.EMAIL.Host = "smtp.old";
  stored.EMAIL.Senha = "old";
  ConfigNfce given;
  given.NFE.CNPJ = "222";
  given.EMAIL.Senha = "new";
  given.EMAIL.Port = "587";
  ConfigNfce merged = MergeConfig(stored, given);
  EXPECT_EQ(merged.NFE.UF, "PR");
  EXPECT_EQ(merged.NFE.CNPJ, "222");
  EXPECT_EQ(merged.NFE.Certificado, "old");
  EXPECT_EQ(merged.EMAIL.Host, "smtp.old");
  EXPECT_EQ(merged.EMAIL.Senha, "new");
  EXPECT_EQ(merged.EMAIL.Port, "587");
  given.NFE.Certificado = "new";
  EXPECT_EQ(MergeConfig(stored, given).NFE.Certificado, "new");
  // Merging an empty configuration changes nothing, so a stored value cannot be erased this way,
  // only replaced.
  EXPECT_EQ(MergeConfig(stored, ConfigNfce{}), stored);
}

}  // namespace
}  // namespace tucano::config
