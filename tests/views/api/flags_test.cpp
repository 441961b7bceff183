#include "views/api/flags.hpp"

#include <gtest/gtest.h>

namespace tucano::views::api {
namespace {

TEST(ParseFlags, AcceptsEveryWrittenForm) {
  struct Case {
    std::vector<std::string> args;
    std::string port, config;
    bool help;
  };
  const Case cases[] = {
      {{}, "8082", "config/config.json", false},
      {{"-port", "9000"}, "9000", "config/config.json", false},
      {{"-port=9000"}, "9000", "config/config.json", false},
      {{"--port", "9000", "--config=/etc/a.json"}, "9000", "/etc/a.json", false},
      {{"-config", "x.json", "-port="}, "", "x.json", false},
      // Parsing stops at the first argument that is not a flag.
      {{"-port", "1", "resto", "-port", "2"}, "1", "config/config.json", false},
      {{"--", "-port", "2"}, "8082", "config/config.json", false},
      {{"-h"}, "8082", "config/config.json", true},
      {{"-port", "7", "--help", "-x"}, "7", "config/config.json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto f = ParseFlags(c.args);
    ASSERT_TRUE(f.has_value()) << f.error().Message();
    EXPECT_EQ(f->port, c.port);
    EXPECT_EQ(f->config, c.config);
    EXPECT_EQ(f->help, c.help);
  }
}

TEST(ParseFlags, RefusesUnknownAndIncompleteFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--porta=1"}, "flag provided but not defined: -porta"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"---port"}, "bad flag syntax: ---port"},
      {{"-=1"}, "bad flag syntax: -=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto f = ParseFlags(c.args);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().Message(), c.want);
  }
}

TEST(Usage, ListsFlagsWithDefaults) {
  EXPECT_EQ(Usage("/opt/tucano"),
            "Usage of /opt/tucano:\n"
            "  -config string\n"
            "    \tcaminho para o arquivo de configuração (default \"config/config.json\")\n"
            "  -port string\n"
            "    \tporta para iniciar o servidor (default \"8082\")\n");
}

}  // namespace
}  // namespace tucano::views::api
