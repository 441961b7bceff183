/*
 * Puts separators into CNPJ, CPF, phone, access key and date texts by cutting at fixed positions;
 * input of an unexpected length comes back without a mask, and the characters themselves are not
 * checked.
 */
#include "function/danfe_format.hpp"

#include <fmt/format.h>

namespace tucano::function {

std::string FormatCNPJ(std::string_view s) {
  if (s.size() != 14) return std::string(s);
  return fmt::format("{}.{}.{}/{}-{}", s.substr(0, 2), s.substr(2, 3), s.substr(5, 3), s.substr(8, 4), s.substr(12, 2));
}

std::string FormatCPF(std::string_view s) {
  if (s.size() != 11) return std::string(s);
  return fmt::format("{}.{}.{}-{}", s.substr(0, 3), s.substr(3, 3), s.substr(6, 3), s.substr(9, 2));
}

std::string FormatPhone(std::string_view s) {
  if (s.size() == 10) return fmt::format("({}) {}-{}", s.substr(0, 2), s.substr(2, 4), s.substr(6, 4));
  if (s.size() == 11) return fmt::format("({}) {}-{}", s.substr(0, 2), s.substr(2, 5), s.substr(7, 4));
  return std::string(s);
}

std::string FormatChaveAcesso(std::string_view s) {
  if (s.size() > 2 && s.starts_with("NFe")) s.remove_prefix(3);
  if (s.size() != 44) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < 44; i += 4) {
    // No space goes before the first group, so 44 characters become 54.
    if (i) out += ' ';
    out += s.substr(i, 4);
  }
  return out;
}

std::string FormatDataHora(std::string_view s) {
  // The cut ends with eight characters from index 11, so 19 is the shortest usable length.
  if (s.size() <= 18) return std::string(s);
  return fmt::format("{}/{}/{} {}", s.substr(8, 2), s.substr(5, 2), s.substr(0, 4), s.substr(11, 8));
}

}  // namespace tucano::function
