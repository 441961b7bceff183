#pragma once
// Pre-flight validation of a signed NF-e: what the authority checks first, before anything
// else, so that a note is refused here with every reason instead of there with the first.
#include <chrono>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "function/esquema_nfe.hpp"
#include "function/rejeicao.hpp"

namespace tucano::services {

// The findings on the signed document `xml` (root NFe): the official NF-e 4.00 schema, then
// the check digits of the access key (the Id of infNFe), of every CNPJ and of every CPF,
// each naming its field. Empty: the note is valid. Fails only when the embedded schema cannot
// be compiled.
[[nodiscard]] Result<std::vector<function::ErroValidacao>> ValidarNFe(std::string_view xml);

struct ValidacaoNFe {
  std::vector<function::ErroValidacao> Erros;  // schema and check digits (ValidarNFe)
  std::vector<function::Rejeicao> Rejeicoes;   // signature, QR code and pre-flight: refusals and warnings
};

// Everything the authority checks first on the signed document `xml`: ValidarNFe's findings,
// then, when it reads as an NFe, its signature (function::ConferirAssinatura), its QR-code
// supplement (function::ConferirQRCode, the hash with `cfg`'s CSC) and the pre-flight checks at
// `agora` (function::ConferirPreEnvio). Fails as ValidarNFe.
[[nodiscard]] Result<ValidacaoNFe> ValidarNFeAssinada(std::string_view xml, const config::ConfigNfce& cfg,
                                                      std::chrono::sys_seconds agora);

// Compiles the embedded schemas once (the note's, the event lot's and detEvento's, the voiding
// request's; later calls only report the outcome). Call at start-up, before requests validate in
// parallel. Fails with "erro ao compilar o esquema da NF-e: <file>: ...".
[[nodiscard]] Result<void> CarregarValidacao();

}  // namespace tucano::services
