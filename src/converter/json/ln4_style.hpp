#pragma once
// LN4-style JSON: an LN4 note written as one JSON object whose "INCLUIR" member is an
// array whose first element holds the note's lines as members, commands as arrays of objects.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tucano::converter::json {

// Bytes that are not valid UTF-8 are read as Windows-1252.

// True when `bytes` is exactly one JSON object (only white space after it) that has a
// top-level member named exactly "INCLUIR".
bool IsLN4StyleJSON(std::string_view bytes);

// The LN4 text of the note: "INCLUIR", the lines of the first "INCLUIR" element in
// document order (numbers exactly as written, true as 1, false as 0, null and "" skipped,
// each array of objects as a command line before each object's lines), then "SALVAR",
// every line ending in a line feed. Fails on a syntax error, a first token that is not '{'
// or a repeated key in one object ("erro ao parsear JSON LN4: ..."), on a missing, empty or
// malformed "INCLUIR", on a key or value holding CR or LF, which would start a line of
// its own ("a chave \"K\" contém quebra de linha (CR ou LF)", "o valor da chave \"K\" ..."),
// and with model::TooManyItems when "INCLUIRITEM" holds more than the layout's 990 items.
[[nodiscard]] Result<std::string> LN4StyleJSONToText(std::string_view bytes);

}  // namespace tucano::converter::json
