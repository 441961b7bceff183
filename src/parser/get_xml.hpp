#pragma once
// Input detection: whatever a caller posted, as the XML to sign and send.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tucano::parser {

// The note in `input` as XML. LN4 text (a line that starts with the key of ide/cUF, in any
// case) or a ".ln4" path, LN4-style or DTO JSON (text whose first character is "{") or a
// ".json" path, and unsigned NF-e or infNFe XML (or a ".xml" path) come back as the compact
// element read through the model; a text holding "<SignedInfo" or "<Signature" comes back
// unchanged. Fails with the message of the step that failed ("erro ao ler o arquivo LN4: ...",
// "erro ao converter LN4 para XML: ...", ...; XML with more than 990 items with
// model::TooManyItems) or, for anything else, with
// "erro ao converter para XML: formato de entrada desconhecido ou inválido".
[[nodiscard]] Result<std::string> GetXML(std::string_view input);

}  // namespace tucano::parser
