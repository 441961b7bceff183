// Writing (compact) and reading back an infNFe of 1, 10 and 100 items: time and heap
// allocations per note.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>

#include "model/nfe.hpp"
#include "model/xml.hpp"

namespace {

std::atomic<std::size_t> allocations{0};

}  // namespace

// Counting replacements of the global allocation functions (malloc underneath).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace tucano::model;

// The sample note with its first item repeated to the wanted count.
InfNFe NoteWithItems(std::size_t items) {
  std::ifstream in(TUCANO_SOURCE_DIR "/tests/data/nfce_sample_infnfe.xml", std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  InfNFe inf = *FromXML<InfNFe>(text);
  const Det first = inf.Det.front();
  inf.Det.clear();
  for (std::size_t i = 1; i <= items; ++i) {
    inf.Det.push_back(first);
    inf.Det.back().NItem = std::to_string(i);
  }
  return inf;
}

// libxml2 allocates with malloc: the counter sees only the C++ side (records, strings).
void SetCounters(benchmark::State& state, std::size_t allocs, std::size_t bytes) {
  state.counters["allocs/note"] = benchmark::Counter(static_cast<double>(allocs) / state.iterations());
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_WriteCompact(benchmark::State& state) {
  const InfNFe inf = NoteWithItems(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  const std::size_t before = allocations.load();
  for (auto _ : state) {
    std::string xml = ToXML(inf);
    bytes = xml.size();
    benchmark::DoNotOptimize(xml);
  }
  SetCounters(state, allocations.load() - before, bytes);
}

void BM_Read(benchmark::State& state) {
  const std::string xml = ToXML(NoteWithItems(static_cast<std::size_t>(state.range(0))));
  const std::size_t before = allocations.load();
  for (auto _ : state) {
    auto inf = FromXML<InfNFe>(xml);
    benchmark::DoNotOptimize(inf);
  }
  SetCounters(state, allocations.load() - before, xml.size());
}

BENCHMARK(BM_WriteCompact)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_Read)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
