#include "function/data_atual.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

namespace tucano::function {
namespace {

// Runs the body with the process's time zone set to tz, then restores it.
template <typename F>
void WithTimeZone(const char* tz, F body) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", tz, 1);
  ::tzset();
  body();
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(GetDataAtual, LocalTimeWithNumericOffset) {
  const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}[+-]\d{2}:\d{2})");
  const struct {
    const char *tz, *suffix;
  } cases[] = {{"UTC0", "+00:00"}, {"BRT3", "-03:00"}, {"IST-5:30", "+05:30"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    WithTimeZone(c.tz, [&] {
      const std::string now = GetDataAtual();
      EXPECT_TRUE(std::regex_match(now, form)) << now;
      EXPECT_TRUE(now.ends_with(c.suffix)) << now;
    });
  }
}

}  // namespace
}  // namespace tucano::function
