#pragma once
// The pre-flight checks of the send path: a note the authority would refuse for its content
// (function::ConferirPreEnvio) and an event or voiding request its official schema refuses are
// not sent, so that no rejection is counted against the shop.
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "function/esquema_nfe.hpp"
#include "function/pre_envio.hpp"

namespace tucano::services {

inline constexpr std::string_view kNaoEnviada = "NFC-e não enviada, pois a SEFAZ a rejeitaria";

// Checks the signed note `assinado` (root NFe) at the current instant. Warnings are logged
// ("AVISO: <cStat> - <xMotivo> (<detalhe>)"). Fails when a check refuses the note, with the
// error RecusaPreEnvio builds with `aviso`. A text that is not an NFe passes (sending reports it).
[[nodiscard]] Result<void> ConferirAntesDoEnvio(std::string_view assinado, std::string_view aviso = kNaoEnviada);

// The error for the refusals found: "<aviso>: <cStat> - <xMotivo> (<detalhe>); ..." (every
// refusal, in the order of the rules). `recusas` holds at least one refusal.
Error RecusaPreEnvio(const std::vector<function::Rejeicao>& recusas, std::string_view aviso = kNaoEnviada);

// The error for a request its official schema refuses: "<aviso>: 215 - Rejeição: Falha no schema
// XML (<elemento>: <motivo>; ...)", every finding named. `erros` holds at least one finding.
Error RecusaEsquema(const std::vector<function::ErroValidacao>& erros, std::string_view aviso);

// The rule of the first refusal when `e` (or one of its causes) is an error of RecusaPreEnvio
// (a rule of function::RegrasPreEnvio) or of RecusaEsquema (function::kFalhaEsquema); nullopt for
// any other error.
std::optional<function::RegraPreEnvio> RegraDaRecusa(const Error& e);

// The event lot `lote` (envEvento, as it is sent) against its official schemas
// (function::ValidarEsquemaLoteEvento). Fails with RecusaEsquema(<findings>, "evento não enviado,
// pois a SEFAZ o rejeitaria"), or when the schemas cannot be compiled.
[[nodiscard]] Result<void> ConferirLoteEvento(std::string_view lote);

// The signed voiding request `inutNFe` against inutNFe_v4.00.xsd. Fails with
// RecusaEsquema(<findings>, "inutilização não enviada, pois a SEFAZ a rejeitaria"), or when the
// schemas cannot be compiled.
[[nodiscard]] Result<void> ConferirInutilizacao(std::string_view inutNFe);

}  // namespace tucano::services
