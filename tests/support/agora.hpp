#pragma once
// Emission times computed at test time, so that a note sent by a test is inside the authority's
// emission window (an on-line NFC-e older than 5 minutes is refused with 704).
#include <chrono>
#include <string>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "support/texto.hpp"

namespace tucano::testing {

// The current instant, moved by `desvio`, as dhEmi is written in Brasília time (UTC-3):
// "2026-12-16T02:20:00-03:00".
inline std::string DhEmiAgora(std::chrono::seconds desvio = {}) {
  const auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) + desvio -
                 std::chrono::hours{3};
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}-03:00", t);
}

// `xml` with the text of its first dhEmi replaced by DhEmiAgora(desvio).
inline std::string ComDhEmiAgora(std::string xml, std::chrono::seconds desvio = {}) {
  const auto ini = xml.find("<dhEmi>");
  const auto fim = xml.find("</dhEmi>");
  EXPECT_TRUE(ini != std::string::npos && fim != std::string::npos) << "a nota não tem dhEmi";
  if (ini != std::string::npos && fim != std::string::npos) xml.replace(ini + 7, fim - ini - 7, DhEmiAgora(desvio));
  return xml;
}

}  // namespace tucano::testing
