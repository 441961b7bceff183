// What the schema check of a cancellation adds before it is sent, on one core: the event lot
// (envEvento_v1.00.xsd, then the detEvento by e110111_v1.00.xsd) checked with the schemas compiled
// once (services::ConferirLoteEvento), against the compilation of the embedded schemas that a
// check without the cache would repeat for every request (the first call of CarregarEsquemaNFe,
// timed once at start and printed).
// Run pinned to one core, e.g. `taskset -c 1 build/bench_esquema_pedidos`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "function/esquema_nfe.hpp"
#include "services/pre_envio.hpp"
#include "soap/envelope.hpp"

namespace {

// A signed cancellation of an issuer with an alphanumeric CNPJ (the signature values do not
// change what the schemas check).
std::string Evento() {
  const std::string chave = "41240312ABC34501DE35650010000001231123456780";
  const std::string id = "ID110111" + chave + "01";
  return fmt::format(
      R"(<evento xmlns="http://www.portalfiscal.inf.br/nfe" versao="1.00"><infEvento Id="{0}"><cOrgao>41</cOrgao>)"
      R"(<tpAmb>2</tpAmb><CNPJ>12ABC34501DE35</CNPJ><chNFe>{1}</chNFe><dhEvento>2026-12-15T10:00:00-03:00</dhEvento>)"
      R"(<tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao="1.00">)"
      R"(<descEvento>Cancelamento</descEvento><nProt>141240000012345</nProt><xJust>Cancelamento por erro de )"
      R"(digitação</xJust></detEvento></infEvento><Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo>)"
      R"(<CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>)"
      R"(<SignatureMethod Algorithm="http://www.w3.org/2000/09/xmldsig#rsa-sha1"/><Reference URI="#{0}"><Transforms>)"
      R"(<Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>)"
      R"(<Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></Transforms>)"
      R"(<DigestMethod Algorithm="http://www.w3.org/2000/09/xmldsig#sha1"/>)"
      R"(<DigestValue>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</DigestValue></Reference></SignedInfo>)"
      R"(<SignatureValue>{2}</SignatureValue><KeyInfo><X509Data><X509Certificate>{3}</X509Certificate></X509Data>)"
      R"(</KeyInfo></Signature></evento>)",
      id, chave, std::string(344, 'A'), std::string(1300, 'A'));
}

void BM_ConferirLoteEvento(benchmark::State& state) {
  const std::string lote = tucano::soap::LoteEvento(Evento());
  for (auto _ : state) {
    auto ok = tucano::services::ConferirLoteEvento(lote);
    if (!ok) std::abort();
    benchmark::DoNotOptimize(ok);
  }
  state.counters["lotes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_ConferirLoteEvento)->MinTime(1.0);

int main(int argc, char** argv) {
  const auto inicio = std::chrono::steady_clock::now();
  if (!tucano::function::CarregarEsquemaNFe()) std::abort();
  const std::chrono::duration<double, std::milli> compilar = std::chrono::steady_clock::now() - inicio;
  fmt::print("compilação dos esquemas embutidos (uma vez, no início): {:.1f} ms\n", compilar.count());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
