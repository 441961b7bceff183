/*
 * Assembles each log line before taking one mutex shared by both streams, so lines from different
 * threads do not mix, and flushes while still holding it.
 */
#include "core/logx.hpp"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace tucano::logx {
namespace {
// A function-local static is built on first use, so logging during another file's static
// initialisation finds a ready mutex.
std::mutex& OutputMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

std::string Prefix() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(buf, n);
}

void Print(std::string_view line) {
  std::string text = Prefix();
  text.append(line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::lock_guard lock(OutputMutex());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void Out(std::string_view text) {
  std::lock_guard lock(OutputMutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string MaskSecret(std::string_view secret) { return secret.empty() ? std::string() : std::string("***"); }

}  // namespace tucano::logx
