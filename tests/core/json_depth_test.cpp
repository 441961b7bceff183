#include "core/json_depth.hpp"

#include <string>

#include <gtest/gtest.h>

namespace tucano::core {
namespace {

std::string Nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(CheckJsonDepth, RefusesMoreThan512Levels) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {Nested(512), true},
      {Nested(513), false},
      {"{\"a\":" + Nested(511) + "}", true},
      {"{\"a\":" + Nested(512) + "}", false},
      {std::string(100000, '['), false},   // unclosed: refused as soon as the limit is passed
      {"[" + Nested(300) + "," + Nested(300) + "]", true},  // depth, not count
      {"\"" + std::string(1000, '[') + "\"", true},        // brackets inside a string
      {R"(["\"[[[[", )" + Nested(511) + "]", true},        // an escaped quote does not end the string
      {R"(["\\", )" + Nested(512) + "]", false},           // an escaped backslash does
      {"]]]]" + Nested(512), true},                         // stray closers never go below zero
      {"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    auto r = CheckJsonDepth(c.text);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      EXPECT_EQ(r.error().Message(), "JSON inválido: mais de 512 níveis de aninhamento");
    }
  }
}

}  // namespace
}  // namespace tucano::core
