#pragma once
// Voiding of a range of unused note numbers (inutilização) at NFeInutilizacao4.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "model/sefaz.hpp"

namespace tucano::services {

// The range identifier: cUF + 2-digit year (a 4-digit year gives its last two) + CNPJ + model
// + series (3 digits) + first and last number (9 digits each). Fails "O ano deve ter 2
// digitos", "O CNPJ deve ter 14 digitos", "Erro: serie deve ser um número válido",
// "Erro: nIni deve ser um número válido" or "Erro: nFin deve ser um número válido".
[[nodiscard]] Result<std::string> numeroInutilizacao(std::string_view cUF, std::string_view ano,
                                                     std::string_view cnpj, std::string_view modelo,
                                                     std::string_view serie, std::string_view nIni,
                                                     std::string_view nFin);

struct ResultadoInutilizacao {
  std::string XML;  // the answer message (inside nfeResultMsg)
  model::RetInutNFe Ret;
};

// The signed inutNFe of the range (the text sent) and its record. An empty CNPJ means
// NFE.CNPJ, an empty model "65". Fails as numeroInutilizacao, with the signing failure, or with
// ConferirInutilizacao's refusal (cStat 215) when the official schema refuses the request.
struct PedidoInutilizacao {
  std::string XML;
  model::InutNFe Inut;
};
[[nodiscard]] Result<PedidoInutilizacao> AssinarInutilizacao(std::string_view ano, std::string_view cnpj,
                                                             std::string_view modelo, std::string_view serie,
                                                             std::string_view nIni, std::string_view nFin,
                                                             std::string_view xJust, const config::ConfigNfce& cfg);

// Sends the signed request as it is. Nothing is stored here. A rejection is not an error. Fails
// with the failures of the certificate, the client, the address lookup, the exchange and the
// reading of the answer, unchanged.
[[nodiscard]] Result<ResultadoInutilizacao> EnviarInutilizacao(const PedidoInutilizacao& pedido,
                                                               const config::ConfigNfce& cfg);

}  // namespace tucano::services
