#include "function/data_atual.hpp"

#include <ctime>

#include <fmt/format.h>

namespace tucano::function {

std::string GetDataAtual() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  const long offset = t.tm_gmtoff / 60;
  const long abs = offset < 0 ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec, offset < 0 ? '-' : '+', abs / 60, abs % 60);
}

}  // namespace tucano::function
