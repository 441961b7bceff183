#pragma once
// Logging. Operational lines go to standard error behind the local
// "2006/01/02 15:04:05 " date-time prefix; diagnostics go bare to standard
// output. Never pass a secret here: mask it first (MaskSecret).
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace tucano::logx {

// One line on standard error with the date-time prefix (a final line feed is added when missing).
void Print(std::string_view line);
template <typename... Args>
void Printf(fmt::format_string<Args...> f, Args&&... args) {
  Print(fmt::format(f, std::forward<Args>(args)...));
}

// Text on standard output exactly as given (no prefix, no added line feed).
void Out(std::string_view text);
template <typename... Args>
void Outf(fmt::format_string<Args...> f, Args&&... args) {
  Out(fmt::format(f, std::forward<Args>(args)...));
}

// The prefix for a given time: "2006/01/02 15:04:05 " in local time.
std::string Prefix();

// "***" for a non-empty secret, "" for an empty one.
std::string MaskSecret(std::string_view secret);

}  // namespace tucano::logx
