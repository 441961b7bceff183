/*
 * Scans the raw bytes once, tracking just string state and open brackets, so the check itself
 * needs no recursion.
 */
#include "core/json_depth.hpp"

namespace tucano::core {

Error JsonTooDeep() { return Error::Format("JSON inválido: mais de {} níveis de aninhamento", kMaxJsonDepth); }

Result<void> CheckJsonDepth(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character never ends the string
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // The 512th open bracket passes and the 513th fails.
      if (++depth > kMaxJsonDepth) return Fail(JsonTooDeep());
    } else if ((c == '}' || c == ']') && depth > 0) {
      // The guard keeps a stray closer from wrapping the unsigned count.
      --depth;
    }
  }
  return {};
}

}  // namespace tucano::core
