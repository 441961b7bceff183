#pragma once
// Reading a note that may be given as the path of a file.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tucano::function {

// The bytes of a JSON note: when `input` ends with ".json" or ".txt" it is a file path and
// the file's content is returned (read errors as ReadFile of core/files.hpp); any other text is its own bytes.
[[nodiscard]] Result<std::string> GetArquivoJson(std::string_view input);

}  // namespace tucano::function
