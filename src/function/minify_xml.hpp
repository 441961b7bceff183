#pragma once
// Compaction of an XML text (the indented infNFe the input readers write).
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tucano::function {

// Rewrites the XML token by token without indentation (values escaped as the model writes
// them, a line feed in text kept raw), stopping silently at the end of the input or at the
// first token that cannot be read; then trims the text, deletes line feeds and tabs,
// collapses every run of white space to one blank, turns "> <" into "><" and deletes
// "&#x9;". Malformed input gives a truncated result, not an error.
[[nodiscard]] Result<std::string> MinifyXML(std::string_view xml);

}  // namespace tucano::function
