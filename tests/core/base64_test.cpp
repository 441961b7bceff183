/*
 * Checks the Base64 encoder and decoder against each other and against fixed texts, then the
 * decoder's treatment of line breaks and the byte offset it names in its errors.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace tucano::core {
namespace {

TEST(Base64, RoundTripsEveryLength) {
  std::string bytes;
  // Lengths 0 to 299 give each remainder modulo 3, and so each form of padding, a hundred times.
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    auto decoded = Base64Decode(Base64Encode(bytes));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().Message();
    EXPECT_EQ(*decoded, bytes);
    // The cast keeps the low eight bits of i * 37. As 37 is odd, the first 256 bytes appended all
    // differ, so each byte value is encoded at least once.
    bytes.push_back(static_cast<char>(i * 37));
  }
  EXPECT_EQ(Base64Encode("Man"), "TWFu");
  EXPECT_EQ(Base64Encode("Ma"), "TWE=");
  EXPECT_EQ(Base64Encode("M"), "TQ==");
  EXPECT_EQ(Base64Encode("\xff\xfe"), "//4=");
}

TEST(Base64, SkipsLineBreaks) {
  auto d = Base64Decode("TWFu\r\nTWE=\n");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(*d, "ManMa");
}

TEST(Base64, RejectsWithTheOffendingOffset) {
  struct Case {
    const char* in;
    const char* want;
  };
  // An incomplete group is reported at its first byte (TWFuT gives 4), a foreign character at its
  // own position (TW!u gives 2), and padding cut short at the end of the input (TQ= gives 3).
  const Case cases[] = {
      {"TWF", "illegal base64 data at input byte 0"},
      {"TWFuT", "illegal base64 data at input byte 4"},
      {"TW!u", "illegal base64 data at input byte 2"},
      {"=AAA", "illegal base64 data at input byte 0"},
      {"TWE=TWFu", "illegal base64 data at input byte 4"},
      {"TQ=", "illegal base64 data at input byte 3"},
      {"TQ=x", "illegal base64 data at input byte 2"},
      {"não é base64", "illegal base64 data at input byte 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto d = Base64Decode(c.in);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace tucano::core
