#pragma once
// The issue workflows: a note is converted, signed when needed, sent for authorisation,
// confirmed, and its recipient document stored; and the protocol query of one key.
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "model/sefaz.hpp"

namespace tucano::controller {

// Signs (unless signed) and sends the note. An offline-contingency note that is signed here is
// stored (DiretorioXmlContingencia/CNPJ/<key>.xml, else DiretorioLog/CNPJ/<key>_contingencia.xml)
// and answered with a protocol cStat "900" without sending; with neither root it is sent. A
// contingency note that fails the official schema or a check digit is not stored: the call fails
// "Erro ao salvar XML Contingencia. Detalhes: XML de contingência inválido (<n> erro(s) de
// validação); o primeiro: <elemento>: <mensagem> (linha <l>)". A
// rejection is returned without error. After cStat 104 the key is queried; after cStat 204 or a
// send failure that may have reached the authority the key is queried once and an authorisation
// of this very note (same digVal) is taken. An authorised note is stored as
// DiretorioXmlDestinatario/CNPJ/<key>-nfce.xml when that root is set (a storage failure is
// logged, the result stays the authorised record). Work on one key runs one call at a time.
// Right before sending, a note the authority would refuse for its content is not sent: the
// call fails with services::RecusaPreEnvio's error ("NFC-e não enviada, pois a SEFAZ a
// rejeitaria: <cStat> - <xMotivo> (<detalhe>)").
// Fails "Erro: ...", "Erro na assinar da NFe. Detalhes: ...", "Erro ao salvar XML
// Contingencia. Detalhes: ...", "Erro na autorização da NFe. Detalhes: ...", "Erro ao processar
// retorno de envio: ..." or "NFC-e nao autorizada. cStat: <c> - <motivo>".
[[nodiscard]] Result<model::NfeProc> EnviarNFCe(std::string_view texto, const config::ConfigNfce& cfg);

struct NFCeProcessada {
  std::optional<std::string> PDF;  // none: no receipt could be rendered
  std::string XMLDestinatario;     // the recipient document (nfeProc)
};

// The whole issue: as EnviarNFCe, but a contingency note (signed here or already signed) is
// stored (once valid, as above) and the call fails "XML salvo em Contingência no caminho: <root>",
// a rejection fails
// "NFC-e não autorizada. cStat: <c> - <motivo>", and the recipient XML is stored best-effort.
// The pre-flight refusal is the same as EnviarNFCe's.
// The receipt is then rendered and stored by GerarESalvarDANFCe: PDF is empty when it could not
// be rendered. Other failures: "Erro ao processar entrada:
// ...", "Erro ao assinar NFe: ...", "Erro ao salvar XML Contingencia: ...", "Erro na
// autorização da NFe: ...", "Erro ao processar retorno de envio: ...", "NFC-e nao autorizada.
// cStat: ...".
[[nodiscard]] Result<NFCeProcessada> ProcessarNFCeCompleto(std::string_view texto, const config::ConfigNfce& cfg);

// The protocol query of `chave` (its "-cons" log is stored). Fails "Erro na consultar NFe.
// Detalhes: ...".
[[nodiscard]] Result<model::RetConsSitNFe> ConsultarNFCe(std::string_view chave, const config::ConfigNfce& cfg);

}  // namespace tucano::controller
