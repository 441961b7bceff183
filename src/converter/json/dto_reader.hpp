#pragma once
// Reading a DTO-style JSON note into its transfer records.
#include <string_view>

#include "converter/json/dto.hpp"
#include "core/error.hpp"

namespace tucano::converter::json {

// The note held by `bytes`. A wrapped note (an object whose "NFCE", "NFE", "nfce" or "nfe"
// member, the first of these present, is a non-empty array) is its array's first element;
// anything else is the note itself. A note that is JSON null is an empty note. Keys match
// fields ignoring letter case (an exact match wins); unknown keys are ignored. Fails on a JSON
// syntax error, on nesting deeper than 512 levels and on a value whose JSON type does not fit
// its field ("JSON inválido: ..."), and with model::TooManyItems when "itens" holds more than
// the layout's 990 items.
[[nodiscard]] Result<NFCeDTO> ReadNFCeDTO(std::string_view bytes);

}  // namespace tucano::converter::json
