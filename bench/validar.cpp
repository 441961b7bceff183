// What POST /validar costs beside POST /assinar, on one core: the workflow each handler calls
// (controller::AssinarNFCe; controller::ValidarNFCe = the same signing plus the validation: the
// schema, the check digits, the signature, the QR code and the pre-flight checks) for a 10- and
// a 100-item NFC-e, and the schema part alone (services::ValidarNFe: the official schema and the
// check digits) of the signed note. The HTTP layer costs the same for both.
// Run pinned to one core, e.g. `taskset -c 1 build/bench_validar`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/chrono.h>

#include "controller/assinar_nfce.hpp"
#include "controller/validar_nfce.hpp"
#include "function/esquema_nfe.hpp"
#include "nota_bench.hpp"
#include "services/validar_nfe.hpp"

namespace {

using tucano::bench::certs;
using tucano::bench::nota;

tucano::config::ConfigNfce Cfg() {
  tucano::config::ConfigNfce cfg;
  cfg.NFE.Documento = "NFCE";
  cfg.NFE.UF = "PR";
  cfg.NFE.Ambiente = "2";
  cfg.NFE.TokenNFCe = "CSC-SECRETO-0123456789";
  cfg.NFE.IdTokenNFCe = "000001";
  cfg.NFE.Certificado = certs().pfx;
  cfg.NFE.SenhaCertificado = certs().senha;
  return cfg;
}

void BM_Assinar(benchmark::State& state) {
  const std::string xml = nota(static_cast<int>(state.range(0)));
  const auto cfg = Cfg();
  for (auto _ : state) {
    auto r = tucano::controller::AssinarNFCe(xml, cfg);
    if (!r) std::abort();
    benchmark::DoNotOptimize(r);
  }
  state.counters["notas/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The bench note issued now: a note of another day fails the emission window.
std::string notaAgora(int itens) {
  std::string xml = nota(itens);
  const auto t = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) - std::chrono::hours{3};
  const auto ini = xml.find("<dhEmi>") + 7;
  xml.replace(ini, xml.find("</dhEmi>") - ini, fmt::format("{:%Y-%m-%dT%H:%M:%S}-03:00", t));
  return xml;
}

void BM_Validar(benchmark::State& state) {
  const std::string xml = notaAgora(static_cast<int>(state.range(0)));
  const auto cfg = Cfg();
  if (!tucano::function::CarregarEsquemaNFe()) std::abort();
  for (auto _ : state) {
    auto r = tucano::controller::ValidarNFCe(xml, cfg);
    if (!r || !r->Erros.empty() || !r->Rejeicoes.empty()) std::abort();
    benchmark::DoNotOptimize(r);
  }
  state.counters["notas/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ValidarNFeSo(benchmark::State& state) {
  auto assinado = tucano::controller::AssinarNFCe(nota(static_cast<int>(state.range(0))), Cfg());
  if (!assinado || !tucano::function::CarregarEsquemaNFe()) std::abort();
  for (auto _ : state) {
    auto r = tucano::services::ValidarNFe(*assinado);
    if (!r || !r->empty()) std::abort();
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = static_cast<double>(assinado->size());
}

}  // namespace

BENCHMARK(BM_Assinar)->Arg(10)->Arg(100)->MinTime(1.0);
BENCHMARK(BM_Validar)->Arg(10)->Arg(100)->MinTime(1.0);
BENCHMARK(BM_ValidarNFeSo)->Arg(10)->Arg(100)->MinTime(1.0);
BENCHMARK_MAIN();
