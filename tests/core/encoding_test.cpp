#include "core/encoding.hpp"

#include <gtest/gtest.h>

namespace tucano::core {
namespace {

TEST(UTF8Valido, WellFormedOnly) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"AÇÚCAR €", true},
      {"\xF0\x9F\x98\x80", true},         // U+1F600
      {"A\xC7\xDA" "CAR", false},         // Windows-1252
      {"\xC0\xAF", false},                // overlong '/'
      {"\xED\xA0\x80", false},            // surrogate U+D800
      {"\xF4\x90\x80\x80", false},        // beyond U+10FFFF
      {"\xE2\x82", false},                // truncated
      {"\x80", false},                    // lone continuation byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(UTF8Valido(c.bytes), c.valid);
  }
}

TEST(ParaUTF8, WindowsLatinIsTranscodedAndUTF8IsUntouched) {
  EXPECT_EQ(ParaUTF8("A\xC7\xDA" "CAR"), "AÇÚCAR");
  EXPECT_EQ(ParaUTF8("\x80 \x93" "aspas\x94 \x9C"), "€ “aspas” œ");
  // The bytes Windows-1252 leaves undefined become the C1 control of the same number.
  EXPECT_EQ(ParaUTF8("\x81\x8D\x8F\x90\x9D"), "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D");
  EXPECT_EQ(ParaUTF8("AÇÚCAR"), "AÇÚCAR");
  EXPECT_EQ(ParaUTF8(""), "");
  // One invalid byte makes the whole text Windows-1252: "Ã‡" is what "Ç" in UTF-8 reads as there.
  EXPECT_EQ(ParaUTF8("Ç\xFF"), "Ã‡ÿ");
}

}  // namespace
}  // namespace tucano::core
