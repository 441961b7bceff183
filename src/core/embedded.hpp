#pragma once
// Files of the repository's data/ folder, compiled into the binary.
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tucano::core {

// The content of data/<path> (e.g. "servidores/servidores-producao.json"), or nullopt.
std::optional<std::string_view> EmbeddedFile(std::string_view path);

// Every file under data/<dir>/ (nested ones too) as (path, content), sorted by path.
std::vector<std::pair<std::string_view, std::string_view>> EmbeddedFilesUnder(std::string_view dir);

}  // namespace tucano::core
