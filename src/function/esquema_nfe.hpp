#pragma once
// Validation of an NF-e document against the official NF-e 4.00 schema (nfe_v4.00.xsd and the
// files it includes), embedded in the binary and compiled once; the compiled schema is only
// read afterwards, by any number of threads.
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

// Compiles the embedded schema if that has not happened yet. Call once at start-up, before
// threads use the schema (libxml2's input callbacks are registered here). Fails with
// "erro ao compilar o esquema da NF-e: ..." (a broken build).
[[nodiscard]] Result<void> CarregarEsquemaNFe();

// Validates the document `xml` (root NFe, namespace of the NF-e) and gathers the leaves and
// attributes whose local name `selecionar` accepts. A document that is not well-formed XML
// gives one finding "XML mal formado: ..."; libxml2's common messages are translated.
// Fails only when the schema cannot be compiled.
[[nodiscard]] Result<ValidacaoEsquema> ValidarEsquemaNFe(std::string_view xml,
                                                         const std::function<bool(std::string_view)>& selecionar);

// The Portuguese text of one libxml2 schema-validation message (namespaces removed, the
// "Element 'x': " prefix dropped); an unknown kind keeps libxml2's English text.
std::string TraduzirErroEsquema(std::string_view mensagem);

}  // namespace tucano::function
