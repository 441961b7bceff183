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
// exist. A file that does not decode is kept aside as "config.json.invalid-<unix time>" and
// the merge starts from an empty configuration. Simultaneous calls run one after the other.
// Returns the bytes written. Fails with CriarPasta's error or the write error.
[[nodiscard]] Result<std::string> CriarConfig(const ConfigNfce& cfg);

}  // namespace tucano::config
