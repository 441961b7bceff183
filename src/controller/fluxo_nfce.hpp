#pragma once
// The repeated issue flow: an end-to-end exercise of the service that issues a note several
// times and, after each issue, rebuilds its recipient document, queries, prints and cancels it,
// reporting the process's memory figures after every step.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"

namespace tucano::controller {

// The flow issues and cancels real fiscal documents: it runs only in homologation. Fails with
// kFluxoSoHomologacao when the configuration's Ambiente is production (1), or the note's tpAmb
// is (a note that cannot be read passes here: the flow reports why).
inline constexpr std::string_view kFluxoSoHomologacao =
    "o fluxo de emissão repetida só roda em homologação (Ambiente 2): ele emite e cancela notas "
    "fiscais de verdade, e em produção (tpAmb 1) elas teriam valor fiscal";
[[nodiscard]] Result<void> FluxoPermitido(std::string_view nota, const config::ConfigNfce& cfg);

// Issues the note (any input form the issue accepts; an infNFe element as XML usually)
// `quantidade` times (none below 1). Repetition i sends the note with nNF + i − 1, so every
// repetition is a new note (its key and signature made anew); then rebuilds its recipient
// document, queries it, prints its 80 mm receipt on the configuration's ModeloImpressora
// (PrintNFCe) and cancels it with the issued protocol. The report starts with the "INICIO" memory block and ends with "FIM"; each repetition adds
// "NFCE nº <nNF>", a line on the outcome of each step and the blocks "ENVIAR NFCE",
// "CONSULTAR NFCE", "IMPRESSÃO NFCE" and "CANCELAR NFCE", and writes the report so far to
// standard error. Never fails: the note that cannot be read, the production refusal, a failed
// or rejected issue or a failed recipient document end the flow, and their message alone is the
// report; the outcome of the query, the print and the cancellation is reported and the flow
// goes on.
std::string EnviarFluxoNFCe(std::string_view nota, int quantidade, const config::ConfigNfce& cfg);

// A memory block: the label and a line feed, then
// "Alloc = <n> KiB\tTotalAlloc = <n> KiB\tSys = <n> KiB\tNumGC = 0\n" — the bytes the allocator
// has handed out and not taken back, the most memory the process ever held resident, and the
// bytes the allocator holds from the system, in KiB rounded down.
std::string printMemUsage(std::string_view rotulo);

}  // namespace tucano::controller
