// Signing throughput on one core: AssinarXML (read, complete, sign, QR code, write) of a 2-,
// 10- and 100-item NFC-e, and ToSign alone, beside OpenSSL's raw RSA-2048 (PKCS#1 v1.5,
// SHA-1) signatures per second measured in the same run; and an LN4 sale as a point of sale posts
// it, signed: read into the record and signed (the path of /assinar and /enviar) and, for
// comparison, read as XML text first and signed from the text. What is not RSA is the time per
// note less one raw signature. Run pinned to one core, e.g. `taskset -c 1 build/bench_sign`.
// Test certificates are generated into a temporary directory by tools/gen-test-certs.sh.
#include <benchmark/benchmark.h>

#include <string>

#include <openssl/evp.h>

#include "function/assinatura.hpp"
#include "function/certificado.hpp"
#include "nota_bench.hpp"
#include "parser/get_xml.hpp"
#include "services/assinar_xml.hpp"

namespace {

using tucano::bench::certs;
using tucano::bench::nota;

// The note as the signer receives it inside its NFe document.
std::string documento(int itens) { return "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + nota(itens) + "</NFe>"; }

void BM_RawRSA2048(benchmark::State& state) {
  auto cert = tucano::function::GerarPEM(certs().pfx, certs().senha);
  if (!cert) std::abort();
  EVP_PKEY* key = (*cert)->PrivateKey.get();
  const std::string data = tucano::function::SignedInfoCanonico("#NFe4124", "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  unsigned char sig[512];
  for (auto _ : state) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::size_t n = sizeof sig;
    EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, key);
    EVP_DigestSign(md, sig, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(md);
    benchmark::DoNotOptimize(sig);
  }
  state.counters["sig/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ToSign(benchmark::State& state) {
  const std::string xml = documento(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = tucano::function::ToSign(xml, certs().pfx, certs().senha, "infNFe");
    if (!r) std::abort();
    benchmark::DoNotOptimize(r);
  }
  state.counters["notas/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(xml.size());
}

tucano::config::ConfigNfce Cfg() {
  tucano::config::ConfigNfce cfg;
  cfg.NFE.UF = "PR";
  cfg.NFE.Ambiente = "2";
  cfg.NFE.TokenNFCe = "CSC-SECRETO-0123456789";
  cfg.NFE.IdTokenNFCe = "000001";
  cfg.NFE.Certificado = certs().pfx;
  cfg.NFE.SenhaCertificado = certs().senha;
  return cfg;
}

void BM_AssinarXML(benchmark::State& state) {
  const std::string xml = nota(static_cast<int>(state.range(0)));
  const auto cfg = Cfg();
  for (auto _ : state) {
    auto r = tucano::services::AssinarXML(xml, cfg);
    if (!r) std::abort();
    benchmark::DoNotOptimize(r);
  }
  state.counters["notas/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(xml.size());
}

void BM_LN4Assinado(benchmark::State& state) {
  const std::string ln4 = tucano::bench::notaLN4(static_cast<int>(state.range(0)));
  const auto cfg = Cfg();
  for (auto _ : state) {
    auto e = tucano::parser::LerEntrada(ln4);
    if (!e || !e->Nota.InfNFe) std::abort();
    auto r = tucano::services::AssinarNota(std::move(*e->Nota.InfNFe), cfg);
    if (!r) std::abort();
    benchmark::DoNotOptimize(r);
  }
  state.counters["notas/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LN4AssinadoPeloTexto(benchmark::State& state) {
  const std::string ln4 = tucano::bench::notaLN4(static_cast<int>(state.range(0)));
  const auto cfg = Cfg();
  for (auto _ : state) {
    auto xml = tucano::parser::GetXML(ln4);
    if (!xml) std::abort();
    auto r = tucano::services::AssinarXML(*xml, cfg);
    if (!r) std::abort();
    benchmark::DoNotOptimize(r);
  }
  state.counters["notas/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_RawRSA2048)->MinTime(2.0);
BENCHMARK(BM_AssinarXML)->Arg(2)->Arg(10)->Arg(100)->MinTime(2.0);
BENCHMARK(BM_LN4Assinado)->Arg(10)->Arg(100)->MinTime(2.0);
BENCHMARK(BM_LN4AssinadoPeloTexto)->Arg(10)->Arg(100)->MinTime(2.0);
BENCHMARK(BM_ToSign)->Arg(2)->Arg(10)->Arg(100)->MinTime(2.0);
BENCHMARK_MAIN();
