#pragma once
// Standard base64 (with padding, without line breaks).
#include <string>
#include <string_view>

namespace tucano::function {

std::string Base64(std::string_view bytes);

}  // namespace tucano::function
