#pragma once
// Input detection: whatever a caller posted, as the note to sign and send.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "model/nfe.hpp"

namespace tucano::parser {

// A posted note: unsigned, read into the record; or a signed document, exactly as it came.
struct Entrada {
  model::NFe Nota;        // an unsigned note (its InfNFe is set); empty for a signed document
  bool Envelope = false;  // the unsigned note came as an NFe element, not a bare infNFe
  std::string Assinada;   // a signed document, unchanged
};

// The note in `input`. LN4 text (a line that starts with the key of ide/cUF, in any case) or a
// ".ln4" path, LN4-style or DTO JSON (text whose first character is "{") or a ".json" path, and
// unsigned NF-e or infNFe XML (or a ".xml" path) are read into the record; a text holding
// "<SignedInfo" or "<Signature" comes back unchanged. Fails with the message of the step that
// failed ("erro ao ler o arquivo LN4: ...", "erro ao converter LN4 para XML: ...", ...; more than
// 990 items with model::TooManyItems) or, for anything else, with
// "erro ao converter para XML: formato de entrada desconhecido ou inválido".
[[nodiscard]] Result<Entrada> LerEntrada(std::string_view input);

// The same as XML: the signed document unchanged, or the record written compact (the NFe
// element when the note came as one, else the infNFe element).
[[nodiscard]] Result<std::string> GetXML(std::string_view input);

}  // namespace tucano::parser
