#pragma once
// DTO-style JSON note → infNFe XML.
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "model/nfe.hpp"

namespace tucano::converter::json {

// The indented infNFe element (no NFe wrapper, namespace or declaration) of the DTO note in
// `input`, which is the JSON itself or the path of a ".json"/".txt" file holding it (bytes
// that are not valid UTF-8 are read as Windows-1252). The access key uses the issuer's
// CNPJ, or its CPF when the CNPJ is empty. Fails with "Erro ao ler o arquivo JSON: ..." when
// the file cannot be read, with the JSON reader's error, with "campo Emitente não
// preenchido no JSON de entrada" when there is no issuer, and with the access-key error.
[[nodiscard]] Result<std::string> ConvJson(std::string_view input);

// The same note as a record, before it is written as XML (same errors).
[[nodiscard]] Result<model::InfNFe> LerJson(std::string_view input);

}  // namespace tucano::converter::json
