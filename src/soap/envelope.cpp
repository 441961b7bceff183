/*
 * Wraps serialised messages in the SOAP envelope that each service expects, and unwraps the
 * answers. The builders are plain text templates that neither escape nor parse what they are
 * given, so the body must already be well-formed XML. They differ mainly in prefixes and in where
 * the namespace is declared, which decides what the body inherits.
 */
#include "soap/envelope.hpp"

#include <fmt/format.h>

#include "core/logx.hpp"
#include "model/sefaz.hpp"
#include "model/xml.hpp"

namespace tucano::soap {

// Here ns is the default namespace of nfeDadosMsg, so a body that declares none of its own would
// inherit it.
Result<std::string> GetSoapEnvelope(std::string_view corpo, std::string_view ns) {
  return fmt::format(
      R"(<soap12:Envelope xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
      R"(xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:soap12="{}"><soap12:Body>)"
      R"(<nfeDadosMsg xmlns="{}">{}</nfeDadosMsg></soap12:Body></soap12:Envelope>)",
      kSoap12Namespace, ns, corpo);
}

// The envelope below wraps exactly this text, so a lot to be checked with ConferirLoteEvento
// should be built here too.
std::string LoteEvento(std::string_view corpo) {
  return fmt::format(R"(<envEvento xmlns="{}" versao="1.00"><idLote>1</idLote>{}</envEvento>)", kNFeNamespace, corpo);
}

Result<std::string> GetSoapEnvelopeEvento(std::string_view corpo, std::string_view) {
  return fmt::format(
      R"(<soap:Envelope xmlns:soap="{}" xmlns:nfer="{}/wsdl/NFeRecepcaoEvento4"><soap:Header></soap:Header>)"
      R"(<soap:Body><nfer:nfeDadosMsg>{}</nfer:nfeDadosMsg></soap:Body></soap:Envelope>)",
      kSoap12Namespace, kNFeNamespace, LoteEvento(corpo));
}

// ns is bound only to the nfe prefix, so unprefixed elements of the body do not inherit it; the
// request must declare its own namespace, as AssinarInutilizacao does.
Result<std::string> GetSoapEnvelopeInut(std::string_view corpo, std::string_view ns) {
  return fmt::format(
      R"(<soap:Envelope xmlns:soap="{}" xmlns:nfe="{}"><soap:Header></soap:Header>)"
      R"(<soap:Body><nfe:nfeDadosMsg>{}</nfe:nfeDadosMsg></soap:Body></soap:Envelope>)",
      kSoap12Namespace, ns, corpo);
}

std::string GetSoapEnvelopeAutorizacao(std::string_view nota, std::string_view uf) {
  const std::string_view cabecalho =
      uf == "BA" ? "<nfe:nfeCabecMsg><nfe:versaoDados>4.00</nfe:versaoDados><nfe:cUF>29</nfe:cUF></nfe:nfeCabecMsg>"
                 : "";
  return fmt::format(
      R"(<soap12:Envelope xmlns:soap12="{}" xmlns:nfe="{}/wsdl/NFeAutorizacao4"><soap12:Header>{}</soap12:Header>)"
      R"(<soap12:Body><nfe:nfeDadosMsg><enviNFe xmlns="{}" versao="4.00"><idLote>001</idLote><indSinc>1</indSinc>)"
      R"({}</enviNFe></nfe:nfeDadosMsg></soap12:Body></soap12:Envelope>)",
      kSoap12Namespace, kNFeNamespace, cabecalho, kNFeNamespace, nota);
}

Result<std::string> ReadSoapEnvelope(std::string_view resposta) {
  // Printed before parsing, so that an answer that cannot be read still shows up in the output.
  logx::Out(resposta);
  logx::Out("\n");
  auto env = model::FromXML<model::EnvelopeResult>(resposta);
  if (!env) return Fail(std::move(env.error()));
  // The empty text is a signal to the caller: SendRequest turns it into an error carrying the
  // fault's reason.
  if (!env->Body.NfeResultMsg) return std::string();
  return std::move(env->Body.NfeResultMsg->InnerXML);
}

}  // namespace tucano::soap
