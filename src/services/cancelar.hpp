#pragma once
// Cancellation of an authorised note: the event 110111 at NFeRecepcaoEvento4.
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "model/sefaz.hpp"

namespace tucano::services {

// Queries the note (its "-cons" log is written), signs the cancellation event with the
// protocol number the query found, sends it and returns the event with the authority's
// retEvento. With DiretorioLog set, the event is logged as <chave>-canc-env.xml and the answer
// as <chave>-canc-ret.xml; when the stored answer already registers an event for the key, this
// attempt's logs are numbered (-canc-env-2.xml, ...). Empty dhEvento = now, nSeqEvento = "1",
// fuso = "-03:00". A rejection is not an error. Fails "falha na consulta da NFC-e: ...",
// "NFC-e sem retorno do protocolo informado!", "falha ao assinar evento: ...",
// "falha ao gerar PEM: ...", "erro ao obter cliente HTTP do pool: ...",
// "erro ao obter URL do webservice: ...", "falha no envio do cancelamento: ..." or
// "falha ao desserializar resposta: ...".
[[nodiscard]] Result<model::ProcEventoNFe> Cancelar(std::string_view chave, std::string_view nProt,
                                                    std::string_view xJust, std::string_view dhEvento,
                                                    std::string_view nSeqEvento, std::string_view fuso,
                                                    const config::ConfigNfce& cfg);

}  // namespace tucano::services
