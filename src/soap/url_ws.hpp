#pragma once
// The address of a SEFAZ web service for the configured state and environment.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"

namespace tucano::soap {

// The address of `operacao` (any case): AUTORIZACAO, RETAUTORIZACAO, CONSULTAPROTOCOLO,
// CONSULTASTATUS (NFComStatusServico when Documento is "NFCOM"), EVENTO, INUTILIZACAO,
// CONSULTACADASTRO; override files first. Fails with the lookup's "erro: ..." text.
[[nodiscard]] Result<std::string> GetURLWS(std::string_view operacao, const config::ConfigNfce& cfg);

}  // namespace tucano::soap
