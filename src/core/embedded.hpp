#pragma once
// Files of the repository's data/ folder, compiled into the binary.
#include <optional>
#include <string_view>

namespace tucano::core {

// The content of data/<path> (e.g. "servidores/servidores-producao.json"), or nullopt.
std::optional<std::string_view> EmbeddedFile(std::string_view path);

}  // namespace tucano::core
