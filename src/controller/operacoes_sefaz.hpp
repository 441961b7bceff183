#pragma once
// The tax-authority operations other than issuing: service status, cancellation and voiding.
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "model/sefaz.hpp"

namespace tucano::controller {

// The service status of the configured UF. Fails "As configurações não foram carregadas,
// executar LoadConfig antes desse método!" (no Documento) or "Erro no Status do serviço.
// Detalhes: ...".
[[nodiscard]] Result<model::RetConsStatServ> StatusNFCe(const config::ConfigNfce& cfg);

// Cancels the note (event 110111). Calls for the same key run one at a time. Fails "Erro na
// cancelar NFe. Detalhes: ...".
[[nodiscard]] Result<model::ProcEventoNFe> CancelarNFCe(std::string_view chave, std::string_view nProt,
                                                        std::string_view xJust, std::string_view dhEvento,
                                                        std::string_view nSeqEvento, std::string_view fuso,
                                                        const config::ConfigNfce& cfg);

// Voids the range and, with DiretorioLog set, stores the answer as
// DiretorioLog/CNPJ/<cnpj>_<ano>_inut_<serie>_<nIni>_<nFin>.xml (numbered when a stored answer
// already voided the range, cStat 102; a storage failure is only printed). Fails "Erro na
// inutilização da NFe. Detalhes: ...".
[[nodiscard]] Result<model::RetInutNFe> InutilizarNFCe(std::string_view ano, std::string_view cnpj,
                                                       std::string_view modelo, std::string_view serie,
                                                       std::string_view nIni, std::string_view nFin,
                                                       std::string_view xJust, const config::ConfigNfce& cfg);

}  // namespace tucano::controller
