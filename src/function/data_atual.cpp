/*
 * Turns an instant into local date-time text for a Brazilian state. A table lookup gives the zone
 * name and a fixed offset, the system's zone data supplies the offset in force when it can be
 * read, and the instant is shifted by it before being split into fields.
 */
#include "function/data_atual.hpp"

#include <fmt/format.h>

#include "core/fuso_horario.hpp"

namespace tucano::function {
namespace {

struct FusoUF {
  std::string_view cUF, zona;
  long padrao;  // the zone's standard offset in seconds (no state has kept daylight saving)
};

// Each state by its IBGE code, with the zone of its capital.
constexpr FusoUF kFusos[] = {
    {"11", "America/Porto_Velho", -4 * 3600}, {"12", "America/Rio_Branco", -5 * 3600},
    {"13", "America/Manaus", -4 * 3600},      {"14", "America/Boa_Vista", -4 * 3600},
    {"15", "America/Belem", -3 * 3600},       {"16", "America/Belem", -3 * 3600},
    {"17", "America/Araguaina", -3 * 3600},   {"21", "America/Fortaleza", -3 * 3600},
    {"22", "America/Fortaleza", -3 * 3600},   {"23", "America/Fortaleza", -3 * 3600},
    {"24", "America/Fortaleza", -3 * 3600},   {"25", "America/Fortaleza", -3 * 3600},
    {"26", "America/Recife", -3 * 3600},      {"27", "America/Maceio", -3 * 3600},
    {"28", "America/Maceio", -3 * 3600},      {"29", "America/Bahia", -3 * 3600},
    {"31", "America/Sao_Paulo", -3 * 3600},   {"32", "America/Sao_Paulo", -3 * 3600},
    {"33", "America/Sao_Paulo", -3 * 3600},   {"35", "America/Sao_Paulo", -3 * 3600},
    {"41", "America/Sao_Paulo", -3 * 3600},   {"42", "America/Sao_Paulo", -3 * 3600},
    {"43", "America/Sao_Paulo", -3 * 3600},   {"50", "America/Campo_Grande", -4 * 3600},
    {"51", "America/Cuiaba", -4 * 3600},      {"52", "America/Sao_Paulo", -3 * 3600},
    {"53", "America/Sao_Paulo", -3 * 3600},
};

// The empty code is not compared with anything: this entry is returned once the search of kFusos
// has failed.
constexpr FusoUF kBrasilia = {"", "America/Sao_Paulo", -3 * 3600};

const FusoUF& FusoDe(std::string_view cUF) {
  for (const FusoUF& f : kFusos) {
    if (f.cUF == cUF) return f;
  }
  return kBrasilia;
}

}  // namespace

std::string_view FusoDaUF(std::string_view cUF) { return FusoDe(cUF).zona; }

std::string DataHoraNaUF(std::time_t t, std::string_view cUF) {
  const FusoUF& fuso = FusoDe(cUF);
  const long offset = core::DeslocamentoUTC(fuso.zona, t).value_or(fuso.padrao);
  // Shifting the instant and then splitting it as UTC gives the state's clock without touching the
  // process-wide TZ setting. gmtime_r writes to the local tm, so concurrent calls share no buffer.
  const std::time_t local = t + offset;
  std::tm tm{};
  gmtime_r(&local, &tm);
  // The sign is printed apart, so the magnitude is taken first: -10800 seconds give 180 minutes,
  // then "-03:00".
  const long minutos = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+', minutos / 60, minutos % 60);
}

std::string GetDataAtual(std::string_view cUF) { return DataHoraNaUF(std::time(nullptr), cUF); }

}  // namespace tucano::function
