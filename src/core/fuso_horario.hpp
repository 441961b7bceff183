#pragma once
// UTC offsets of IANA time zones, read from the system's time-zone database (tzdata's TZif
// files under /usr/share/zoneinfo, or the directory named by TZDIR). The process's own time
// zone (TZ) plays no part.
#include <ctime>
#include <string_view>

#include "core/error.hpp"

namespace tucano::core {

// The offset from UTC, in seconds, of the zone `zona` ("America/Sao_Paulo") at the instant `t`.
// Fails "fuso horário <zona>: nome inválido" for a name that is not a zone name,
// "fuso horário <zona>: open(...): ..." when the zone is not installed, and
// "fuso horário <zona>: arquivo TZif inválido" for a file that cannot be read as one.
[[nodiscard]] Result<long> DeslocamentoUTC(std::string_view zona, std::time_t t);

}  // namespace tucano::core
