/*
 * Converts state abbreviations to numeric codes and back by scanning one shared table, and reads
 * an environment given as a digit or a word.
 */
#include "function/codigos.hpp"

#include <string>
#include <utility>

namespace tucano::function {

namespace {

constexpr std::pair<std::string_view, int> kEstados[] = {
    {"AC", 12}, {"AL", 27}, {"AP", 16}, {"AM", 13}, {"BA", 29}, {"CE", 23}, {"DF", 53}, {"ES", 32}, {"GO", 52},
    {"MA", 21}, {"MT", 51}, {"MS", 50}, {"MG", 31}, {"PA", 15}, {"PB", 25}, {"PR", 41}, {"PE", 26}, {"PI", 22},
    {"RJ", 33}, {"RN", 24}, {"RS", 43}, {"RO", 11}, {"RR", 14}, {"SC", 42}, {"SP", 35}, {"SE", 28}, {"TO", 17}};

}  // namespace

int GetcUF(std::string_view uf) {
  for (const auto& [sigla, codigo] : kEstados) {
    if (sigla == uf) return codigo;
  }
  return 0;
}

std::string_view SiglaUF(std::string_view cUF) {
  for (const auto& [sigla, codigo] : kEstados) {
    // Codes are compared as text, so "035" finds nothing, although 35 is in the table.
    if (cUF == std::to_string(codigo)) return sigla;
  }
  return {};
}

int GetAmbiente(std::string_view ambiente) {
  std::string upper(ambiente);
  for (char& c : upper) {
    // Only ASCII letters are folded, whatever the locale; an accented "Produção" matches nothing.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "1" || upper == "PRODUCAO") return 1;
  if (upper == "2" || upper == "HOMOLOGACAO") return 2;
  return 0;
}

}  // namespace tucano::function
