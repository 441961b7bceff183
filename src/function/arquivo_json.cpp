/*
 * Turns a note argument into bytes; the case-sensitive suffix alone decides between path and
 * literal text.
 */
#include "function/arquivo_json.hpp"

#include "core/files.hpp"

namespace tucano::function {

Result<std::string> GetArquivoJson(std::string_view input) {
  if (input.ends_with(".json") || input.ends_with(".txt")) return core::ReadFile(std::string(input));
  return std::string(input);
}

}  // namespace tucano::function
