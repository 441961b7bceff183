#pragma once
// The current date and time in the form the NF-e layout expects, in the issuer's state time.
#include <ctime>
#include <string>
#include <string_view>

namespace tucano::function {

// The IANA time zone of the state whose IBGE code is `cUF` ("41" → "America/Sao_Paulo",
// "13" → "America/Manaus"); Brasília's zone, "America/Sao_Paulo", for any other code.
std::string_view FusoDaUF(std::string_view cUF);

// The instant `t` in the zone of the state `cUF` (FusoDaUF), as "2006-01-02T15:04:05-03:00"
// (no fraction). The offset comes from the system's tzdata; when the zone cannot be read
// there, the state's standard offset is used. The process's own time zone plays no part.
std::string DataHoraNaUF(std::time_t t, std::string_view cUF);

// The current instant in the issuer's state time: DataHoraNaUF(now, cUF).
std::string GetDataAtual(std::string_view cUF);

}  // namespace tucano::function
