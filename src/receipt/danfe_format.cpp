/*
 * Turns raw field texts of a note into the forms printed on the receipt. The identifier, phone and
 * date functions check only the length, in bytes, and return a text of another length without
 * grouping it, so an odd field still prints. Identifiers and phones share one grouping helper,
 * while money is trimmed, parsed by a strict decimal grammar and then written with two decimals.
 * No state is kept between calls.
 */
#include "receipt/danfe_format.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <utility>

namespace tucano::receipt {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text cut into consecutive groups of the given sizes, each group preceded by its separator.
std::string Agrupar(std::string_view text, std::initializer_list<std::pair<std::string_view, std::size_t>> partes) {
  std::string out;
  std::size_t at = 0;
  for (const auto& [antes, tamanho] : partes) {
    out.append(antes);
    // substr throws once `at` passes the end, so callers check the length first; sizes adding up
    // to less than the text would lose its tail.
    out.append(text.substr(at, tamanho));
    at += tamanho;
  }
  return out;
}

}  // namespace

std::optional<double> ParseDecimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t inicio = i;
  std::size_t digitos = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digitos;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digitos;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
  if (digitos == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exp = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    if (i == exp) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0;
  // from_chars takes no leading "+", so parsing starts after the sign and the minus is put back at
  // the end. The scan above has already refused the "inf" and "nan" that from_chars would accept.
  const auto r = std::from_chars(text.data() + inicio, text.data() + text.size(), value);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return text.front() == '-' ? -value : value;
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kEspacos = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kEspacos);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kEspacos) - first + 1);
}

std::string FormatMoneyPDF(std::string_view text) {
  const std::string_view t = TrimSpace(text);
  if (t.empty()) return "0,00";
  const auto value = ParseDecimal(t);
  if (!value) return std::string(t);
  // Large enough for any finite double: at most 309 digits before the point, plus sign, point, two
  // decimals and the closing NUL.
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.2f", *value);
  std::string out(buf, static_cast<std::size_t>(n));
  if (const auto dot = out.find('.'); dot != std::string::npos) out[dot] = ',';
  return out;
}

std::string FormatCNPJ(std::string_view cnpj) {
  if (cnpj.size() != 14) return std::string(cnpj);
  return Agrupar(cnpj, {{"", 2}, {".", 3}, {".", 3}, {"/", 4}, {"-", 2}});
}

std::string FormatCPF(std::string_view cpf) {
  if (cpf.size() != 11) return std::string(cpf);
  return Agrupar(cpf, {{"", 3}, {".", 3}, {".", 3}, {"-", 2}});
}

std::string FormatPhone(std::string_view fone) {
  if (fone.size() == 10) return Agrupar(fone, {{"(", 2}, {") ", 4}, {"-", 4}});
  if (fone.size() == 11) return Agrupar(fone, {{"(", 2}, {") ", 5}, {"-", 4}});
  return std::string(fone);
}

std::string FormatChaveAcesso(std::string_view id) {
  if (id.size() > 2 && id.starts_with("NFe")) id.remove_prefix(3);
  if (id.size() != 44) return std::string(id);
  std::string out;
  // 44 characters and the 10 spaces between eleven groups.
  out.reserve(54);
  for (std::size_t at = 0; at < 44; at += 4) {
    if (at > 0) out.push_back(' ');
    out.append(id.substr(at, 4));
  }
  return out;
}

std::string FormatDataHora(std::string_view iso) {
  // The time ends at offset 11 + 8 = 19, so 19 characters is the shortest text that holds every
  // piece cut below.
  if (iso.size() <= 18) return std::string(iso);
  std::string out;
  out.reserve(19);
  out.append(iso.substr(8, 2)).append("/").append(iso.substr(5, 2)).append("/").append(iso.substr(0, 4));
  out.append(" ").append(iso.substr(11, 8));
  return out;
}

std::string FormatAddress(const model::TEnderEmi& e) {
  std::string out;
  // An empty part adds neither comma nor prefix: "Rua A", "" and "Centro" give "Rua A, Centro",
  // and an empty CEP leaves no bare "CEP: ".
  auto juntar = [&out](std::string_view parte, std::string_view prefixo = "") {
    if (parte.empty()) return;
    if (!out.empty()) out.append(", ");
    out.append(prefixo);
    out.append(parte);
  };
  juntar(e.XLgr);
  juntar(e.Nro);
  juntar(e.XBairro);
  juntar(e.XMun);
  juntar(e.UF);
  juntar(e.CEP, "CEP: ");
  return out;
}

}  // namespace tucano::receipt
