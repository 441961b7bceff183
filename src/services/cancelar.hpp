#pragma once
// Cancellation of an authorised note: the event 110111 at NFeRecepcaoEvento4, idempotent and
// checked against what the authority holds.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "model/sefaz.hpp"

namespace tucano::services {

struct Cancelamento {
  model::ProcEventoNFe Proc;  // the event and the authority's retEvento
  std::string XML;            // procEventoNFe in the NF-e namespace: the registered event, else the event and answer
  bool JaRegistrado = false;  // the authority already held the cancellation: nothing was sent by this call
};

// Queries the note first. A cancellation the authority already registered (query cStat 101/151
// or a 110111 event with 135/155) is answered with the authority's procEventoNFe, stored
// (store::Tipo::ProcCancelamento), without sending. Otherwise the caller's `nProt` must be the
// authority's protocol of the key; the event is signed with it, stored (Cancelamento) before it
// is sent (a lot the official event schemas refuse is neither stored nor sent: the error of
// ConferirLoteEvento, cStat 215), and the answer stored (RetornoCancelamento) under the same attempt. After a failure
// that may have reached the authority, or an answer 573, the key is queried again and a
// registered cancellation is answered as above. A lot rejected as a whole (e.g. 215) comes back
// as a retEvento with the lot's cStat and xMotivo. A registered event (135/155) is stored as a
// procEventoNFe. Empty dhEvento = now, nSeqEvento = "1", fuso = "-03:00". A rejection is not an
// error. Fails "chave de acesso inválida: ...", "falha na consulta da NFC-e: ..." (code
// kCodigoSemResposta), "NFC-e sem retorno do protocolo informado!", "o protocolo informado <p>
// não é o protocolo de autorização da chave <k> na SEFAZ (<q>)", "a NFC-e já está cancelada na
// SEFAZ (cStat ...)", "falha ao assinar evento: ...", "falha ao gerar PEM: ...", "erro ao obter
// cliente HTTP do pool: ...", "erro ao obter URL do webservice: ...", "falha no envio do
// cancelamento: ..." (kCodigoIncerto when it may have arrived and the query could not confirm
// it) or "falha ao desserializar resposta: ...".
[[nodiscard]] Result<Cancelamento> Cancelar(std::string_view chave, std::string_view nProt, std::string_view xJust,
                                            std::string_view dhEvento, std::string_view nSeqEvento,
                                            std::string_view fuso, const config::ConfigNfce& cfg);

// The procEventoNFe of a registered cancellation (110111 with cStat 135 or 155) in a query
// answer, with the NF-e namespace on its root; "" when none.
std::string CancelamentoRegistrado(std::string_view respostaConsulta);

}  // namespace tucano::services
