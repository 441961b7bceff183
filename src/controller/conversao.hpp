#pragma once
// The conversion workflows of /convln4 and /jsontoxml: a note in, compact infNFe XML out.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tucano::controller {

// The compact infNFe of an LN4 note; the reader's or the compaction's error unchanged.
[[nodiscard]] Result<std::string> ConvLN4toXML(std::string_view text);

// The compact infNFe of an LN4-style JSON note (through its LN4 text) or of a DTO-style
// JSON note; the converters' errors unchanged.
[[nodiscard]] Result<std::string> ConvJSONtoXML(std::string_view text);

}  // namespace tucano::controller
