// Cost of reading and writing the configuration document, and of one request through
// the router with its middleware (in-process server, loopback keep-alive client).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "config/config_json.hpp"
#include "config/criar_config.hpp"
#include "views/api/api_handler.hpp"
#include "views/api/routes.hpp"
#include "views/api/server.hpp"

namespace {

using namespace tucano;

config::ConfigNfce Sample() {
  config::ConfigNfce cfg;
  int i = 0;
  for (const auto& f : config::NFEFields()) cfg.NFE.*(f.value) = "valor-" + std::to_string(i++);
  for (const auto& f : config::EmailFields()) cfg.EMAIL.*(f.value) = "valor-" + std::to_string(i++);
  cfg.NFE.Certificado = std::string(4096, '\x30');  // a typical A1 file is 3-8 KB
  return cfg;
}

void BM_DecodeConfig(benchmark::State& state) {
  std::string text = config::EncodeConfig(Sample(), config::Layout::Indented);
  for (auto _ : state) benchmark::DoNotOptimize(config::DecodeConfig(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeConfig);

void BM_EncodeConfig(benchmark::State& state) {
  config::ConfigNfce cfg = Sample();
  for (auto _ : state) benchmark::DoNotOptimize(config::EncodeConfig(cfg, config::Layout::Indented));
}
BENCHMARK(BM_EncodeConfig);

void BM_MergeConfig(benchmark::State& state) {
  config::ConfigNfce stored = Sample(), given;
  given.EMAIL.Host = "smtp.x";
  for (auto _ : state) benchmark::DoNotOptimize(config::MergeConfig(stored, given));
}
BENCHMARK(BM_MergeConfig);

// GET /health over a kept-alive loopback connection, through recovery, request log and gzip.
void BM_HealthRoundTrip(benchmark::State& state) {
  views::api::Router router;
  views::api::RegisterHealthRoutes(router);
  views::api::HttpServer server(router, views::api::ServerOptions{});
  auto bound = server.Listen("127.0.0.1", 0);
  if (!bound) {
    state.SkipWithError("listen falhou");
    return;
  }
  int port = *bound;
  std::thread t([&] { (void)server.Run(); });
  // The request log goes to standard output: send it to /dev/null while measuring.
  std::fflush(stdout);
  int saved = dup(1);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 1);
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  for (auto _ : state) {
    auto res = c.Get("/health");
    if (!res || res->status != 200) state.SkipWithError("GET /health falhou");
  }
  c.stop();
  server.Stop(std::chrono::seconds(5));
  t.join();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(devnull);
}
BENCHMARK(BM_HealthRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
