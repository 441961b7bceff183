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
};

// Sends the signed note. The send log DiretorioLog/CNPJ/<chave>-env.xml (the note as sent
// inside an nfeProc without protocol) is written before sending, the answer log <chave>-ret.xml
// after an HTTP 200 answer; when the stored answer already holds an authorisation of the key,
// this attempt's logs are numbered (<chave>-env-2.xml, <chave>-ret-2.xml, ...). An empty `chave`
// is taken from the Id of infNFe. A rejection is not an error: it is the protocol's cStat.
// Fails "falha ao desserializar NFe Contingencia: ...", "chave de acesso inválida: ...",
// "a chave ... não corresponde ao Id da nota ...", "falha ao salvar Log envio: ...",
// "erro ao gerar PEM do certificado: ...", "erro ao obter cliente HTTP do pool: ...",
// "erro ao obter URL do webservice: ...", "falha no envio da NFC-e: ..." or
// "falha ao desserializar resposta do envio: ...".
[[nodiscard]] Result<ResultadoEnvio> EnviaXML(std::string_view assinado, std::string_view chave,
                                              const config::ConfigNfce& cfg);

// Writes the send log dir/<nome>.xml: an nfeProc (NF-e namespace, versao "4.00") holding the
// note text exactly as given and no protocol.
[[nodiscard]] Result<void> saveEnvLog(const std::string& dir, std::string_view nome, std::string_view nota);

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
