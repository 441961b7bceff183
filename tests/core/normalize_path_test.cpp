#include "core/normalize_path.hpp"

#include <gtest/gtest.h>

namespace tucano::core {
namespace {

TEST(NormalizePath, TranslatesWindowsAndWslForms) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"/etc/ssl/a.pfx", "/etc/ssl/a.pfx"},
      {"certs/a.pfx", "certs/a.pfx"},
      {R"(C:\certs\a.pfx)", "/mnt/c/certs/a.pfx"},
      {R"(D:\x.pfx)", "/mnt/d/x.pfx"},
      {"c:/mixed\\dir/a.pfx", "/mnt/c/mixed/dir/a.pfx"},
      {"C:", "/mnt/c"},
      // A colon as second character is a drive even when the path looks like a Linux one.
      {"x:y/z", "/mnt/xy/z"},
      {R"(\\wsl.localhost\Ubuntu\home\u\a.pfx)", "/home/u/a.pfx"},
      {R"(\\wsl$\Ubuntu\home\u\a.pfx)", "/home/u/a.pfx"},
      {R"(\\wsl$\Debian\)", "/"},
      {R"(\\server\share\a.pfx)", R"(\\server\share\a.pfx)"},
      {R"(\\wsl.localhostX\a)", R"(\\wsl.localhostX\a)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(NormalizePath(c.in), c.want);
  }
}

}  // namespace
}  // namespace tucano::core
