#pragma once
// Standard base64 (RFC 4648 alphabet, with '=' padding).
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tucano::core {

// The standard base64 text of `bytes`, padded.
std::string Base64Encode(std::string_view bytes);

// The bytes of a padded standard base64 text; line feeds and carriage returns are skipped.
// Fails "illegal base64 data at input byte <n>" (n = offset of the first offending byte).
[[nodiscard]] Result<std::string> Base64Decode(std::string_view text);

}  // namespace tucano::core
