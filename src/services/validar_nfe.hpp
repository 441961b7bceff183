#pragma once
// Pre-flight validation of a signed NF-e: what the authority checks first, before anything
// else, so that a note is refused here with every reason instead of there with the first.
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "function/esquema_nfe.hpp"

namespace tucano::services {

// The findings on the signed document `xml` (root NFe): the official NF-e 4.00 schema, then
// the check digits of the access key (the Id of infNFe), of every CNPJ and of every CPF,
// each naming its field. Empty: the note is valid. Fails only when the embedded schema cannot
// be compiled.
[[nodiscard]] Result<std::vector<function::ErroValidacao>> ValidarNFe(std::string_view xml);

// Compiles the embedded schema once (later calls only report the outcome). Call at start-up,
// before requests validate in parallel. Fails with "erro ao compilar o esquema da NF-e: ...".
[[nodiscard]] Result<void> CarregarValidacao();

}  // namespace tucano::services
