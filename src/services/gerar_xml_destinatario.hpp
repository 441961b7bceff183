#pragma once
// The recipient document (nfeProc) of a note, rebuilt from its send log and a fresh query.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"

namespace tucano::services {

// The note of DiretorioLog/CNPJ/<chave>-env.xml followed by a protocol built from the query
// answer, stored as DiretorioXmlDestinatario/CNPJ/<chave>-nfce.xml when that root is set (a
// storage failure is only printed; a stored authorised document is kept). Only a note the
// authority holds authorised (query and protNFe cStat 100 or 150: not cancelled since) with this
// note's digest (digVal) gets one. Calls for the same key run one at a time. Fails
// "falha ao ler XML: ...",
// "falha ao desserializar NFe Contingencia: ...", "erro na consulta da NFC-e: ...",
// "NFC-e não autorizada na SEFAZ: cStat <c> - <motivo>" or
// "o protocolo da SEFAZ não corresponde a esta nota: digVal <a> diferente de <b>".
[[nodiscard]] Result<std::string> GerarXMLDestinatario(std::string_view chave, const config::ConfigNfce& cfg);

}  // namespace tucano::services
