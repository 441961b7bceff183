#pragma once
// Validation against the official schemas of the NF-e package, embedded in the binary and
// compiled once: the note (nfe_v4.00.xsd and the files it includes), the event lot
// (envEvento_v1.00.xsd, with e110111_v1.00.xsd / e110112_v1.00.xsd for each event's detEvento)
// and the number-range voiding request (inutNFe_v4.00.xsd). The compiled schemas are only read
// afterwards, by any number of threads.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tucano::function {

// One finding: the line in the document (1 for a compact one-line document), the element as a
// path from the root ("NFe/infNFe/det[2]/prod/cEAN"; "/@Id" for an attribute) and the reason in
// Portuguese.
struct ErroValidacao {
  int Linha = 0;
  std::string Elemento;
  std::string Mensagem;
};

// A text-only element or an attribute of the document, with where it is.
struct FolhaXML {
  int Linha = 0;
  std::string Caminho;  // as ErroValidacao::Elemento
  std::string Nome;     // local name (an attribute's without "@")
  std::string Texto;
};

struct ValidacaoEsquema {
  std::vector<ErroValidacao> Erros;  // empty: the document is valid
  std::vector<FolhaXML> Folhas;      // the leaves and attributes whose name `selecionar` accepted
};

// Compiles the embedded schemas if that has not happened yet. Call once at start-up, before
// threads use them (libxml2's input callbacks are registered here). Fails with
// "erro ao compilar o esquema da NF-e: <file>: ..." (a broken build).
[[nodiscard]] Result<void> CarregarEsquemaNFe();

// Validates the document `xml` (root NFe, namespace of the NF-e) and gathers the leaves and
// attributes whose local name `selecionar` accepts. A document that is not well-formed XML
// gives one finding "XML mal formado: ..."; libxml2's common messages are translated.
// Fails only when the schema cannot be compiled.
[[nodiscard]] Result<ValidacaoEsquema> ValidarEsquemaNFe(std::string_view xml,
                                                         const std::function<bool(std::string_view)>& selecionar);

// Validates the event lot `xml` (root envEvento, as sent) against envEvento_v1.00.xsd, then the
// detEvento of each event against the schema of its tpEvento (110111 and 110112; the generic
// schema leaves detEvento open): an event of another type gives the finding "tpEvento 'x' sem
// esquema de detEvento". Findings as ValidarEsquemaNFe's (paths from envEvento). Fails only
// when a schema cannot be compiled.
[[nodiscard]] Result<std::vector<ErroValidacao>> ValidarEsquemaLoteEvento(std::string_view xml);

// Validates the voiding request `xml` (root inutNFe) against inutNFe_v4.00.xsd. As above.
[[nodiscard]] Result<std::vector<ErroValidacao>> ValidarEsquemaInutilizacao(std::string_view xml);

// The Portuguese text of one libxml2 schema-validation message (namespaces removed, the
// "Element 'x': " prefix dropped); an unknown kind keeps libxml2's English text.
std::string TraduzirErroEsquema(std::string_view mensagem);

}  // namespace tucano::function
