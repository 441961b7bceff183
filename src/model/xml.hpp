#pragma once
// XML form of every record of model/nfe.hpp, model/signature.hpp and model/sefaz.hpp.
// Defined (explicitly instantiated) for each of those records in the model package.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tucano::model {

// Indented: each child on its own line, two spaces per level. Compact: no white space
// between elements.
enum class Layout { Compact, Indented };

// The record's element, children in table order, empty leaves left out unless always
// written, values escaped (&amp; &lt; &gt; &#34; &#39; &#x9; &#xA; &#xD;), no self-closing
// tags, no XML declaration. Never fails.
template <typename T>
std::string ToXML(const T& record, Layout layout = Layout::Compact);

// Reads a document whose root is the record's element (local name; namespace where the
// record has one; any name for NfeProc, TRetEnviNFe and RetEnvEvento). Unknown elements
// and attributes are skipped. Fails when the text is not well-formed XML, the root does
// not match, or an integer or timestamp leaf does not parse.
template <typename T>
[[nodiscard]] Result<T> FromXML(std::string_view xml);

}  // namespace tucano::model
