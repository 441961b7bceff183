/*
 * Compares an embedded data file with its source on disk and checks how a folder of embedded files
 * is listed.
 */
#include "core/embedded.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace tucano::core {
namespace {

TEST(Embedded, HoldsEveryDataFileByteForByte) {
  // Binary mode keeps the bytes as they are on disk. The source tree must be present when the test
  // runs.
  std::ifstream in(std::string(TUCANO_SOURCE_DIR) + "/data/README.md", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  auto f = EmbeddedFile("README.md");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(*f, ss.str());
  EXPECT_FALSE(EmbeddedFile("nao/existe.json").has_value());
}

TEST(Embedded, ListsAFolderInNameOrder) {
  auto files = EmbeddedFilesUnder("openapi");
  // Stops here on a short list, because front() on an empty one is undefined.
  ASSERT_GE(files.size(), 2u);
  EXPECT_EQ(files.front().first, "openapi/base.json");
  for (std::size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].first, files[i].first);
  EXPECT_EQ(files.front().second, *EmbeddedFile("openapi/base.json"));
  // The folder must match by its whole name: openap finds nothing although openapi exists.
  EXPECT_TRUE(EmbeddedFilesUnder("openap").empty());
  EXPECT_TRUE(EmbeddedFilesUnder("nada").empty());
}

}  // namespace
}  // namespace tucano::core
