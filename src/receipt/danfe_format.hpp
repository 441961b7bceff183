#pragma once
// Text formats of the consumer receipt (DANFCE), shared by its renderers: the drawn PDF,
// the HTML template and the ESC/POS stream. Pure text in, text out; nothing fails.
// Lengths are counted in bytes (the documents carry ASCII digits and letters there).
#include <optional>
#include <string>
#include <string_view>

#include "model/nfe.hpp"

namespace tucano::receipt {

// A decimal number as written: optional sign, digits with an optional "." and an optional
// exponent ("12", "-3.5", "+.5", "1e3"). No surrounding white space, no "inf"/"nan", no
// thousands separators; nullopt otherwise, or when it is beyond the range of a double.
std::optional<double> ParseDecimal(std::string_view text);

// White space (space, tab, line breaks, form feed, vertical tab) removed from both ends.
std::string_view TrimSpace(std::string_view text);

// Money as the receipt shows it: trimmed; empty → "0,00"; not a decimal number → the
// trimmed text; otherwise two decimals (as C's "%.2f") with a comma, no thousands
// separator: " 12.3 " → "12,30", "1234.5" → "1234,50".
std::string FormatMoneyPDF(std::string_view text);

// 14 characters → "12.345.678/0001-95" (groups 2, 3, 3, 4, 2); any other length unchanged.
std::string FormatCNPJ(std::string_view cnpj);

// 11 characters → "123.456.789-09" (groups 3, 3, 3, 2); any other length unchanged.
std::string FormatCPF(std::string_view cpf);

// 10 characters → "(41) 3333-4444"; 11 → "(41) 99999-4444"; any other length unchanged.
std::string FormatPhone(std::string_view fone);

// The access key in eleven groups of four separated by single spaces. A leading "NFe" is
// removed first; a text that is not then 44 characters long is returned without the prefix.
std::string FormatChaveAcesso(std::string_view id);

// An ISO 8601 date-time longer than 18 characters ("2024-03-15T10:30:00-03:00") shown as
// "15/03/2024 10:30:00": cut from the text, offset dropped, no time-zone conversion.
// A shorter text is returned unchanged.
std::string FormatDataHora(std::string_view iso);

// The issuer's address: the non-empty of xLgr, nro, xBairro, xMun, UF and "CEP: " + CEP,
// joined with ", " (xCpl is not shown).
std::string FormatAddress(const model::TEnderEmi& endereco);

}  // namespace tucano::receipt
