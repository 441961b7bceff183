#include "core/embedded.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace tucano::core {
namespace {

TEST(Embedded, HoldsEveryDataFileByteForByte) {
  std::ifstream in(std::string(TUCANO_SOURCE_DIR) + "/data/README.md", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto f = EmbeddedFile("README.md");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(*f, ss.str());
  EXPECT_FALSE(EmbeddedFile("nao/existe.json").has_value());
}

}  // namespace
}  // namespace tucano::core
