#pragma once
// Text formats shared by the receipt renderers: CNPJ, CPF and phone masks, the access key
// in groups of four, and the date-time display cut from an ISO 8601 text.
#include <string>
#include <string_view>

namespace tucano::function {

// 14 characters → "12.345.678/0001-95"; any other length unchanged.
std::string FormatCNPJ(std::string_view s);
// 11 characters → "123.456.789-09"; otherwise unchanged.
std::string FormatCPF(std::string_view s);
// 10 characters → "(11) 2345-6789"; 11 → "(11) 92345-6789"; otherwise unchanged.
std::string FormatPhone(std::string_view s);
// Without a leading "NFe" (when longer than two characters); 44 characters → eleven groups
// of four joined by single spaces; otherwise the text without the prefix.
std::string FormatChaveAcesso(std::string_view s);
// A text longer than 18 characters → "DD/MM/YYYY hh:mm:ss" cut from "YYYY-MM-DDThh:mm:ss..."
// (no time-zone conversion); a shorter one unchanged.
std::string FormatDataHora(std::string_view s);

}  // namespace tucano::function
