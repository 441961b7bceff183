#pragma once
// Sending one SOAP request to a tax-authority web service and unwrapping its answer.
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "client/http_client.hpp"
#include "core/error.hpp"

namespace tucano::soap {

// A change applied to the prepared request before it is sent (e.g. the User-Agent header).
using AjusteRequisicao = std::function<void(client::Requisicao&)>;

// The adjustment every operation passes: User-Agent "MyUA/1.0".
AjusteRequisicao UserAgentPadrao();

// A POST to `url` with the body and the headers SOAPAction (only when `soapAction` is not
// empty), Content-Type "application/soap+xml; charset=utf-8", Content-Length, User-Agent
// "MyUA/1.0" and Access-Control-Allow-Origin "*". Fails "endereço inválido: <url>" for an
// address that is not https:// or http://.
[[nodiscard]] Result<client::Requisicao> newRequest(std::string_view url, std::string_view soapAction,
                                                    std::string_view corpo);

// The exact bytes last put on the wire by SendRequest (after the CDATA repair), for the send
// log; filled before the request is sent.
struct Enviado {
  std::string Envelope;
};

// Sends the serialised message `corpo`: "Status"/"Consulta" wrap it with GetSoapEnvelope(ns),
// "Cancela" with GetSoapEnvelopeEvento, "Inutiliza" with GetSoapEnvelopeInut(ns), any other
// kind sends it as it is (already an envelope). "Status" and "Consulta" go as queries (the
// shorter limit, sent again once on a new connection when a kept one was lost), any other kind as
// a send (never repeated by the client). The envelope passes through TratarCDATA and is
// printed on standard output; `ajustes` apply in order. Returns the XML inside nfeResultMsg of
// an HTTP 200 answer. Fails with the transport failure (printed too), with a WSError
// (client::WSError::ToError) for any other status, with the envelope reader's message, or with
// "a SEFAZ respondeu sem nfeResultMsg (SOAP Fault: \"<reason>\")" (these two carry the code
// client::kCodigoRespostaIlegivel: the request arrived, its answer is unreadable).
[[nodiscard]] Result<std::string> SendRequest(std::string_view corpo, std::string_view url, std::string_view ns,
                                              std::string_view soapAction, const client::HTTPClient& cliente,
                                              std::string_view tipo, std::span<const AjusteRequisicao> ajustes,
                                              Enviado* enviado = nullptr);

}  // namespace tucano::soap
