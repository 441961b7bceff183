#pragma once
// Authorisation (NFeAutorizacao4): one signed note sent in a synchronous lot of one, and the
// recipient document nfeProc built from the note and the authority's protocol.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "model/sefaz.hpp"

namespace tucano::services {

struct ResultadoEnvio {
  model::NfeProc Proc;       // the parsed note and the protocol
  std::string NfeProcXML;    // <nfeProc xmlns versao="4.00"> + Nota + ProtocoloXML + </nfeProc>
  std::string Nota;          // the note exactly as sent (no XML declaration)
  std::string ProtocoloXML;  // the answer's own protNFe bytes, or the serialised made-up protocol
  int Tentativa = 0;         // the stored attempt of the send log
  std::string Resposta;      // the authority's answer, for the caller to store (store::Tipo::Retorno, Tentativa)
};

// Sends the signed note. The send log (the note as sent inside an nfeProc without protocol) is
// stored durably before sending, as a new attempt of the key unless an earlier attempt holds
// the same bytes (store::Tipo::Envio). The answer is stored here only when it cannot be read;
// otherwise it is in Resposta, for the caller to store with what the same step writes (one
// flush of each folder). An empty `chave`
// is taken from the Id of infNFe. A rejection is not an error: it is the protocol's cStat.
// Fails "falha ao desserializar NFe Contingencia: ...", "chave de acesso inválida: ...",
// "a chave ... não corresponde ao Id da nota ...", "falha ao salvar Log envio: ...",
// "erro ao gerar PEM do certificado: ...", "erro ao obter cliente HTTP do pool: ...",
// "erro ao obter URL do webservice: ...", "falha no envio da NFC-e: ..." or
// "falha ao desserializar resposta do envio: ...".
[[nodiscard]] Result<ResultadoEnvio> EnviaXML(std::string_view assinado, std::string_view chave,
                                              const config::ConfigNfce& cfg);

// The bytes from the first "<" + nome through the end of the last "</" + nome + ">", or "" when
// either is missing (a textual search: a longer name with the same start also matches).
std::string extractElement(std::string_view xml, std::string_view nome);

// <nfeProc xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"> + nota + protocolo +
// </nfeProc>, without white space between the parts.
std::string MontarNfeProc(std::string_view nota, std::string_view protocolo);

// The signed note as it goes on the wire: qrCode as CDATA (TratarCDATA) and the XML
// declaration removed; nothing else changes.
std::string NotaParaEnvio(std::string_view assinado);

// The DigestValue of the note's signature ("" when it has none).
std::string DigestNota(const model::NFe& nfe);

}  // namespace tucano::services
