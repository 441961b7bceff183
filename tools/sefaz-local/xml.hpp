#pragma once
// The XML side of the checks, on libxml2 and libxmlsec1 (the only file that includes them):
// a plain tree of a document, the SOAP 1.2 request unwrapped, the official schema, and the
// enveloped XML signature verified against a trusted CA, independently of the service's signer.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace tucano::sefazlocal {

inline constexpr std::string_view kNFeNs = "http://www.portalfiscal.inf.br/nfe";
inline constexpr std::string_view kSoap12Ns = "http://www.w3.org/2003/05/soap-envelope";

// An element: local name, namespace, its own text (text and CDATA children joined), attributes
// and element children in document order.
struct No {
  std::string Nome, Ns, Texto;
  std::vector<std::pair<std::string, std::string>> Atributos;
  std::vector<No> Filhos;

  // The first child element of that local name, or nullptr.
  const No* Filho(std::string_view nome) const;
  // The text of the element reached by the path of child names, "" when a step is missing.
  std::string Valor(std::initializer_list<std::string_view> caminho) const;
  std::string Atributo(std::string_view nome) const;
};

// Initialises libxml2 and libxmlsec1 once, before any thread uses them: `schemas` is the
// directory of the official XSDs, `caPem` the bundle that signing certificates must chain to.
// Fails "erro ao iniciar o xmlsec", "erro ao carregar o schema <file>" or
// "erro ao carregar a CA <path>: <reason>".
[[nodiscard]] Result<void> IniciarXML(const std::string& schemas, const std::string& caPem);

// Frees what IniciarXML loaded (schemas, trusted certificates, the libraries' globals); safe
// after a failed or partial IniciarXML. No check may run afterwards.
void FinalizarXML();

// Parses a document (no DTD, no network, no entity expansion). Fails "XML mal formado: <reason>".
[[nodiscard]] Result<No> LerArvore(std::string_view xml);

struct Envelope {
  std::string NsDadosMsg;  // namespace of nfeDadosMsg (the WSDL namespace of the operation)
  std::string Mensagem;    // the first element inside nfeDadosMsg, as a document of its own
};
// Unwraps a SOAP 1.2 request: root Envelope in the SOAP 1.2 namespace, its Body, the element
// nfeDadosMsg in it and the message inside. Fails with what is wrong, e.g. "envelope SOAP 1.2
// ausente", "soap:Body ausente", "nfeDadosMsg ausente", "mensagem ausente em nfeDadosMsg".
[[nodiscard]] Result<Envelope> LerEnvelope(std::string_view corpo);

// Every child element of the root named `nome`, each as a document of its own (in-scope
// namespaces that it uses are declared on it).
[[nodiscard]] Result<std::vector<std::string>> FilhosIsolados(std::string_view xml, std::string_view nome);

// Validates the document against one XSD of the schema directory (e.g. "enviNFe_v4.00.xsd").
// Fails with the first messages of the validator, "linha <n>: <message>".
[[nodiscard]] Result<void> ValidarSchema(std::string_view xml, const std::string& xsd);

// Verifies the enveloped signature that is a child of the root and references, by its Id, the
// child element `assinado` ("infNFe", "infEvento", "infInut"), with RSA-SHA1, SHA-1 and Canonical
// XML 1.0 only, the signer's certificate chaining to the CA bundle given to IniciarXML.
// Fails with why.
[[nodiscard]] Result<void> VerificarAssinatura(std::string_view xml, std::string_view assinado);

}  // namespace tucano::sefazlocal
