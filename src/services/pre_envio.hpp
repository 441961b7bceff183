#pragma once
// The pre-flight checks of the send path: a note the authority would refuse for its content
// (function::ConferirPreEnvio) is not sent, so that no rejection is counted against the shop.
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "function/pre_envio.hpp"

namespace tucano::services {

// Checks the signed note `assinado` (root NFe) at the current instant. Warnings are logged
// ("AVISO: <cStat> - <xMotivo> (<detalhe>)"). Fails when a check refuses the note, with the
// error RecusaPreEnvio builds. A text that is not an NFe passes (sending reports it).
[[nodiscard]] Result<void> ConferirAntesDoEnvio(std::string_view assinado);

// The error for the refusals found: "NFC-e não enviada, pois a SEFAZ a rejeitaria: <cStat> -
// <xMotivo> (<detalhe>); ..." (every refusal, in the order of the rules). `recusas` holds at
// least one refusal.
Error RecusaPreEnvio(const std::vector<function::Rejeicao>& recusas);

// The rule of the first refusal when `e` (or one of its causes) is an error of RecusaPreEnvio;
// nullopt for any other error.
std::optional<function::RegraPreEnvio> RegraDaRecusa(const Error& e);

}  // namespace tucano::services
