#pragma once
// Writing the configuration file "config/config.json" beside the executable.
#include <string>

#include "config/config.hpp"
#include "core/error.hpp"

namespace tucano::config {

// `stored` with every non-empty member of `given` put over it; an empty member never
// clears a stored one.
ConfigNfce MergeConfig(ConfigNfce stored, const ConfigNfce& given);

// Merges `cfg` into the configuration file and rewrites it atomically (mode 0600, indented
// by two spaces); makes sure the directories "servidores" and "config" beside the executable
// exist. A missing or blank file is an empty configuration; a file that does not decode is kept
// aside as "config.json.invalid-<unix time>" and the merge starts from an empty configuration.
// Simultaneous calls run one after the other. Returns the bytes written. Fails with CriarPasta's
// error, "erro ao ler a configuração gravada: <cause>" (any read failure other than a missing
// file; the file is left as it was) or the write error.
[[nodiscard]] Result<std::string> CriarConfig(const ConfigNfce& cfg);

// Puts `novo` in place of the e-mail refresh token `antigo` in the configuration file and rewrites
// it atomically (one after the other with CriarConfig). Whether the file held `antigo`: a missing
// file, one that does not decode or one holding another token is left as it is. Fails with the
// read or write error.
[[nodiscard]] Result<bool> TrocarRefreshToken(const std::string& antigo, const std::string& novo);

}  // namespace tucano::config
