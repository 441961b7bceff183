#pragma once
// The SOAP 1.2 envelopes of the NF-e 4.00 web services and the reading of their answers.
// Every envelope is written without XML declaration and without white space between
// elements; the message is inserted as raw, already serialised XML.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tucano::soap {

inline constexpr std::string_view kSoap12Namespace = "http://www.w3.org/2003/05/soap-envelope";
inline constexpr std::string_view kNFeNamespace = "http://www.portalfiscal.inf.br/nfe";

// Status and protocol query: soap12:Envelope (xmlns:xsi, xmlns:xsd, xmlns:soap12), no header,
// soap12:Body/nfeDadosMsg with xmlns = `ns` holding `corpo`.
[[nodiscard]] Result<std::string> GetSoapEnvelope(std::string_view corpo, std::string_view ns);

// The event lot as sent: envEvento (NF-e namespace, versao "1.00"), idLote 1, then the signed
// event(s) `corpo`.
std::string LoteEvento(std::string_view corpo);

// Cancellation: soap:Envelope (xmlns:soap, xmlns:nfer = the event WSDL namespace), an empty
// soap:Header, soap:Body/nfer:nfeDadosMsg holding LoteEvento(`corpo`). `ns` is not used by this
// shape.
[[nodiscard]] Result<std::string> GetSoapEnvelopeEvento(std::string_view corpo, std::string_view ns);

// Number-range voiding: soap:Envelope (xmlns:soap, xmlns:nfe = `ns`), an empty soap:Header,
// soap:Body/nfe:nfeDadosMsg holding `corpo`.
[[nodiscard]] Result<std::string> GetSoapEnvelopeInut(std::string_view corpo, std::string_view ns);

// Authorisation: soap12:Envelope (xmlns:soap12, xmlns:nfe = the authorisation WSDL namespace);
// soap12:Header, holding nfe:nfeCabecMsg (versaoDados "4.00", cUF "29") only when `uf` is
// exactly "BA"; soap12:Body/nfe:nfeDadosMsg/enviNFe (versao "4.00", idLote "001", indSinc 1)
// with `nota` inside.
std::string GetSoapEnvelopeAutorizacao(std::string_view nota, std::string_view uf);

// The raw XML inside Envelope/Body/nfeResultMsg of an answer (any prefixes), after printing
// the whole answer on standard output. An answer without nfeResultMsg (a SOAP fault) gives
// "" and no error; text that is not an envelope fails with the reader's message.
[[nodiscard]] Result<std::string> ReadSoapEnvelope(std::string_view resposta);

}  // namespace tucano::soap
