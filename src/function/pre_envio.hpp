#pragma once
// The checks the tax authority makes on the content of a note before it authorises it, made
// here first so that the point of sale learns the reason before a rejection is counted against
// the shop: the emission-time window of an on-line NFC-e, the access key against the fields it
// is built from, the homologation texts, the totals, the payments and change, the NFC-e rules on
// CFOP and consumer, and the IBS/CBS groups of the regular tax regime. Each finding carries the
// authority's own code and text. Pure functions of the note and the given instant.
#include <chrono>
#include <span>
#include <string_view>
#include <vector>

#include "function/rejeicao.hpp"
#include "model/nfe.hpp"

namespace tucano::function {

// An on-line NFC-e must reach the authority within this time of its dhEmi; a later one is
// issued in offline contingency (tpEmis 9). A dhEmi ahead of the clock is tolerated by as much.
inline constexpr std::chrono::minutes kAtrasoMaximoNFCe{5};
inline constexpr std::chrono::minutes kToleranciaFuturo{5};

// One rule: what is checked, the authority's code and text, and whether it only warns.
struct RegraPreEnvio {
  std::string_view Conferencia;  // short Portuguese name of the check
  std::string_view CStat;
  std::string_view XMotivo;
  bool Aviso = false;
};

// The refusal of a document its official schema refuses (checked apart from the rules below).
inline constexpr RegraPreEnvio kFalhaEsquema{"esquema XML", "215", "Rejeição: Falha no schema XML"};

// The rules in the order they are checked.
std::span<const RegraPreEnvio> RegrasPreEnvio();

// The findings on `nota` at the instant `agora` (refusals and warnings, in the order of
// RegrasPreEnvio; a rule that concerns several items gives one finding naming them). A value
// the schema would refuse (an unreadable dhEmi, an amount that is not a number) is left to the
// schema: the rules that need it are skipped or count it as zero.
std::vector<Rejeicao> ConferirPreEnvio(const model::InfNFe& nota, std::chrono::sys_seconds agora);

// True when one of the findings is a refusal (not a warning).
bool TemRecusa(const std::vector<Rejeicao>& achados);

}  // namespace tucano::function
