#include "function/arquivo_json.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace tucano::function {
namespace {

namespace fs = std::filesystem;

TEST(GetArquivoJson, ReadsPathsEndingInJsonOrTxtAndPassesOtherTexts) {
  const fs::path dir = fs::temp_directory_path() / ("tucano-arquivo-json-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "nota.json") << R"({"a":1})";
  std::ofstream(dir / "nota.txt") << R"({"b":2})";
  struct Case {
    std::string input, want;
  };
  const Case cases[] = {
      {(dir / "nota.json").string(), R"({"a":1})"},
      {(dir / "nota.txt").string(), R"({"b":2})"},
      {R"({"c":3})", R"({"c":3})"},
      {(dir / "nota.JSON").string(), (dir / "nota.JSON").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    auto bytes = GetArquivoJson(c.input);
    ASSERT_TRUE(bytes) << bytes.error().Message();
    EXPECT_EQ(*bytes, c.want);
  }
  auto missing = GetArquivoJson((dir / "falta.json").string());
  fs::remove_all(dir);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open(" + (dir / "falta.json").string() + "): No such file or directory");
}

}  // namespace
}  // namespace tucano::function
