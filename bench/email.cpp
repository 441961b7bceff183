// Building an e-mail message: the receipt PDF and the recipient XML as attachments (base64 in
// lines of 76 characters), for attachments of 16 KiB, 256 KiB and 4 MiB, with an ASCII subject and
// with one that needs RFC 2047 encoding.
#include <string>

#include <benchmark/benchmark.h>

#include "email/mensagem.hpp"

namespace {

std::string Bytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 7));
  return s;
}

void BM_CriarMessagem(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const tucano::email::Anexos anexos{{"nota-nfce.pdf", Bytes(n)}, {"nota-nfce.xml", Bytes(n / 4)}};
  const char* assunto = state.range(1) ? "Nota Fiscal de Consumidor Eletrônica" : "Nota Fiscal de Consumidor";
  for (auto _ : state) {
    auto msg = tucano::email::criarMessagem({"cliente@exemplo.com"}, "loja@exemplo.com", assunto,
                                            "Segue a nota da sua compra.", anexos);
    benchmark::DoNotOptimize(msg);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n + n / 4));
}
BENCHMARK(BM_CriarMessagem)->ArgsProduct({{16 << 10, 256 << 10, 4 << 20}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
