#pragma once
// Canonical XML 1.0 (without comments) of one element of a document, as a document subset,
// digested with SHA-1. Two routes give the same bytes: a single-pass canonicaliser for the
// documents this service writes (elements and attributes without prefixes, the predefined
// entities and character references, CDATA sections, UTF-8 with or without its declaration, no
// DOCTYPE, comments or PIs), and
// libxml2's canonicaliser for everything else.
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tucano::function {

// What a signature needs from the signed element.
struct ElementoCanonico {
  std::string Id;           // value of its Id attribute
  std::string DigestValue;  // base64 of the SHA-1 of its canonical form
};

// The first element named `tag` (document order, any depth), canonicalised as a document
// subset after declaring the NF-e namespace on it when it declares no default namespace.
// Single pass; nullopt when the document uses anything outside the supported subset, is not
// well-formed, lacks the element or its Id, or the element inherits a default namespace other
// than the NF-e one without declaring its own (the libxml2 route then decides).
std::optional<ElementoCanonico> CanonicalizarRapido(std::string_view xml, std::string_view tag);

// The same through libxml2's parser and canonicaliser. Fails with "erro ao ler XML: ...",
// "tag de referência '<tag>' para assinatura não encontrada" or "erro ao assinar XML: ...".
[[nodiscard]] Result<ElementoCanonico> CanonicalizarLibxml(std::string_view xml, std::string_view tag);

// The single-pass route where it applies, else libxml2's.
[[nodiscard]] Result<ElementoCanonico> CanonicalizarElemento(std::string_view xml, std::string_view tag);

// The Canonical XML 1.0 form (without comments, as a document subset) of the first element
// named `tag`, exactly as it stands in the document (no namespace is added; the default
// namespace it inherits is rendered on it): the single-pass route where it applies, else
// libxml2's. Fails with "erro ao ler XML: ...", "elemento '<tag>' não encontrado" or "falha na
// canonicalização do elemento '<tag>'".
[[nodiscard]] Result<std::string> CanonicoDoElemento(std::string_view xml, std::string_view tag);
// The two routes on their own (the single pass declines as CanonicalizarRapido does, but needs
// no Id and adds no namespace).
std::optional<std::string> CanonicoRapido(std::string_view xml, std::string_view tag);
[[nodiscard]] Result<std::string> CanonicoLibxml(std::string_view xml, std::string_view tag);

// Appends an attribute value escaped as Canonical XML writes it (&amp; &lt; &quot; &#x9;
// &#xA; &#xD;).
void EscaparAtributoC14N(std::string& out, std::string_view value);

}  // namespace tucano::function
