#pragma once
// Numeric codes of a state (UF) and of an environment, as the SEFAZ messages carry them.
#include <string_view>

namespace tucano::function {

// The IBGE code of a two-letter state abbreviation (exact, upper case: "SP" → 35), 0 for
// any other text.
int GetcUF(std::string_view uf);

// The two-letter abbreviation of a state's IBGE code ("35" → "SP"); "" for any other text.
std::string_view SiglaUF(std::string_view cUF);

// 1 for "1" or "PRODUCAO", 2 for "2" or "HOMOLOGACAO" (any letter case), 0 otherwise.
int GetAmbiente(std::string_view ambiente);

}  // namespace tucano::function
