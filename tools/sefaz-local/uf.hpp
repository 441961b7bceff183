#pragma once
// The 27 states (UF): abbreviation and IBGE code. Each has its own address at the local
// authority, /ws/<UF>/<service>, and its services answer with its code.
#include <array>
#include <string_view>

namespace tucano::sefazlocal {

struct UF {
  std::string_view Sigla, Codigo;
};

inline constexpr std::array<UF, 27> kUFs = {{
    {"AC", "12"}, {"AL", "27"}, {"AM", "13"}, {"AP", "16"}, {"BA", "29"}, {"CE", "23"}, {"DF", "53"},
    {"ES", "32"}, {"GO", "52"}, {"MA", "21"}, {"MG", "31"}, {"MS", "50"}, {"MT", "51"}, {"PA", "15"},
    {"PB", "25"}, {"PE", "26"}, {"PI", "22"}, {"PR", "41"}, {"RJ", "33"}, {"RN", "24"}, {"RO", "11"},
    {"RR", "14"}, {"RS", "43"}, {"SC", "42"}, {"SE", "28"}, {"SP", "35"}, {"TO", "17"},
}};

// The IBGE code of the abbreviation, "" when it is not a state.
constexpr std::string_view CodigoDaUF(std::string_view sigla) {
  for (const UF& uf : kUFs) {
    if (uf.Sigla == sigla) return uf.Codigo;
  }
  return {};
}

}  // namespace tucano::sefazlocal
