/*
 * Checks the form of the log prefix, the stream that log lines go to and the masking of secrets.
 */
#include "core/logx.hpp"

#include <regex>

#include <gtest/gtest.h>

namespace tucano::logx {
namespace {

TEST(Logx, PrefixIsDateTimeWithTrailingBlank) {
  // regex_match has to cover the whole string, so nothing may follow the one blank.
  EXPECT_TRUE(std::regex_match(Prefix(), std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )")));
}

TEST(Logx, PrintGoesToStandardErrorWithPrefix) {
  testing::internal::CaptureStderr();
  Printf("Configuração carregada com sucesso de: {}", "/x/config.json");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} Configuração carregada com sucesso de: /x/config.json\n)")));
}

TEST(Logx, MaskSecret) {
  // Nine characters become three asterisks, so the mask does not give away the length. An empty
  // secret stays empty.
  EXPECT_EQ(MaskSecret("senha123"), "***");
  EXPECT_EQ(MaskSecret(""), "");
}

}  // namespace
}  // namespace tucano::logx
