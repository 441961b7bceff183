#pragma once
// The issue workflows: a note is converted, signed when needed, sent for authorisation,
// confirmed, and its recipient document stored; and the protocol query of one key.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "model/sefaz.hpp"

namespace tucano::controller {

// The outcome of a send: the protocol and the nfeProc bytes answered (for an authorised note
// the stored recipient document).
struct NFCeEnviada {
  model::NfeProc Proc;
  std::string XML;            // empty for a contingency note kept without sending
  int TentativaAnterior = 0;  // > 0: the note authorised is this earlier stored attempt of the sale
  std::string ChaveAnterior;  // ... under this key
};

// Signs (unless signed) and sends the note. An offline-contingency note that is signed here is
// stored (store::Tipo::Contingencia) and answered with a protocol cStat "900" without sending;
// with no root for it, it is sent. A contingency note that fails the official schema or a check
// digit is not stored: the call fails "Erro ao salvar XML Contingencia. Detalhes: XML de
// contingência inválido (<n> erro(s) de validação); o primeiro: <elemento>: <mensagem> (linha
// <l>)"; one stored before with other bytes fails store::kCodigoConflito. Work on one key holds
// its lease (store::kEsperaArrendamento, then store::kCodigoOcupado).
// A rejection is returned without error. Answers that are not final are followed up by queries
// of the key (0, 1, 2, 4 and 8 s apart): a lost answer, 103/105, 104 without protocol, 204, and
// 539 (the key it names). An authorisation found so is compared (digVal) with every stored send
// attempt of that key: the matching attempt is the result (TentativaAnterior when it is not
// this one); none matching fails services::kCodigoAutorizadaOutra. Still unknown, 108/109 or
// 656: services::kCodigoIncerto. An authorised note's recipient document is stored
// (store::Tipo::Destinatario) unless a stored one already holds it. Right before sending, a
// note the authority would refuse for its content is not sent: the call fails with
// services::RecusaPreEnvio's error ("NFC-e não enviada, pois a SEFAZ a rejeitaria: <cStat> -
// <xMotivo> (<detalhe>)"); an offline-contingency note is checked so before it is stored, and
// one the authority would refuse is not stored ("Erro ao salvar XML Contingencia. Detalhes: NFC-e
// em contingência não guardada, pois a SEFAZ a rejeitaria: ..."). Fails "Erro: ...", "Erro na
// assinar da NFe. Detalhes: ...", "Erro ao salvar XML Contingencia. Detalhes: ...", "Erro na
// autorização da NFe. Detalhes: ..." (the cause's code kept).
[[nodiscard]] Result<NFCeEnviada> EnviarNFCe(std::string_view texto, const config::ConfigNfce& cfg);

// Transmits a stored signed note (an offline-contingency note, or a send whose outcome is not
// known) under its key's lease, waiting at most `espera` for it (then store::kCodigoOcupado):
// the key is queried first; a protocol the authority holds is the outcome (an authorisation
// compared with every stored send attempt as EnviarNFCe does); only a 217 (not found) sends the
// note, unchanged, with EnviarNFCe's pre-flight check, follow-up and storage. An authorised
// note's receipt is stored too when DiretorioImpressao is set (GerarESalvarDANFCe). A rejection
// is returned without error. Fails kCodigoSemResposta when the query got no answer, or
// services::kCodigoIncerto when it answered neither a protocol nor 217 (108/109, 656, ...).
// `tentativa`: the stored send attempt whose note this is (0: an offline note); when, under the
// lease, that attempt turns out recorded as never sent (a point of sale's send refused before it
// left, recorded while this call waited), nothing is queried or sent: fails kCodigoNaoSaiu.
[[nodiscard]] Result<NFCeEnviada> TransmitirNFCe(std::string_view chave, std::string_view assinado,
                                                 const config::ConfigNfce& cfg, std::chrono::milliseconds espera,
                                                 int tentativa = 0);

// The last send attempt of the key never left; the point of sale issues the sale again.
inline constexpr int kCodigoNaoSaiu = 409005;

struct NFCeProcessada {
  std::optional<std::string> PDF;  // none: no receipt could be rendered
  std::string XMLDestinatario;     // the recipient document (nfeProc)
  int TentativaAnterior = 0;       // as NFCeEnviada
  std::string ChaveAnterior;
};

// The whole issue: as EnviarNFCe, but a contingency note (signed here or already signed) is
// stored (once valid, as above) and the call fails "XML salvo em Contingência no caminho: <root>",
// a rejection fails "NFC-e não autorizada. cStat: <c> - <motivo>"; the pre-flight refusal is the
// same as EnviarNFCe's. The receipt is then rendered
// and stored by GerarESalvarDANFCe: PDF is empty when it could not be rendered. Other failures:
// "Erro ao processar entrada: ...", "Erro ao assinar NFe: ...", "Erro ao salvar XML
// Contingencia: ...", "Erro na autorização da NFe: ..." (codes kept as EnviarNFCe).
[[nodiscard]] Result<NFCeProcessada> ProcessarNFCeCompleto(std::string_view texto, const config::ConfigNfce& cfg);

// The protocol query of `chave` (its "-cons" log is stored). Fails "Erro na consultar NFe.
// Detalhes: ...".
[[nodiscard]] Result<model::RetConsSitNFe> ConsultarNFCe(std::string_view chave, const config::ConfigNfce& cfg);

}  // namespace tucano::controller
