/*
 * Rewrites paths purely as text, without consulting the file system, trying the drive form first
 * and then the two WSL prefixes.
 */
#include "core/normalize_path.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace tucano::core {

std::string NormalizePath(std::string_view path) {
  if (path.empty()) return std::string(path);
  if (path.size() >= 2 && path[1] == ':') {
    std::string rest(path.substr(2));
    std::replace(rest.begin(), rest.end(), '\\', '/');
    std::string out = "/mnt/";
    // The cast matters because tolower is undefined for negative char values.
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(path[0]))));
    return out + rest;
  }
  if (path.starts_with("\\\\wsl.localhost\\") || path.starts_with("\\\\wsl$\\")) {
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // Pieces: "", "", host word, distribution, then the Linux path.
    std::vector<std::string_view> pieces;
    std::string_view rest = slashed;
    for (std::size_t at = rest.find('/'); at != std::string_view::npos; at = rest.find('/')) {
      pieces.push_back(rest.substr(0, at));
      rest.remove_prefix(at + 1);
    }
    pieces.push_back(rest);
    std::string out = "/";
    for (std::size_t i = 4; i < pieces.size(); ++i) {
      if (i > 4) out.push_back('/');
      out.append(pieces[i]);
    }
    return out;
  }
  return std::string(path);
}

}  // namespace tucano::core
