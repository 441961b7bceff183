#pragma once
// The recipient document (nfeProc) of a note, rebuilt from its send log and a fresh query.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"

namespace tucano::services {

// The stored send attempt whose note the authority authorised (its digest is the query's
// digVal) followed by the query's own protNFe bytes, stored as the recipient document
// (store::Tipo::Destinatario, a new attempt unless the same bytes are stored; a storage failure
// is only printed). Only a note the authority holds authorised (query and protNFe cStat 100 or
// 150: not cancelled since) gets one. Holds the key's lease. Fails "falha ao ler XML: ...",
// "erro na consulta da NFC-e: ...", "NFC-e não autorizada na SEFAZ: cStat <c> - <motivo>",
// "o protocolo da SEFAZ não corresponde a nenhuma tentativa guardada desta nota: digVal <a>
// diferente de <b>" or store::kCodigoOcupado.
[[nodiscard]] Result<std::string> GerarXMLDestinatario(std::string_view chave, const config::ConfigNfce& cfg);

}  // namespace tucano::services
