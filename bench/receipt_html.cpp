// The HTML receipt: filling the built-in template for notes of 10 and 100 items, and the
// browser print of a 10-item receipt with a new browser per print (cold) and with one kept
// browser and a fresh context per print (warm). The browser runs are few and slow: run with
// --benchmark_filter when only one matters.
#include <string>

#include <benchmark/benchmark.h>

#include "receipt/nfce_html.hpp"
#include "model/xml.hpp"
#include "receipt/browser_pdf.hpp"
#include "receipt/danfce_pdf.hpp"
#include "../tests/support/nfce_note.hpp"

namespace {

std::string Note(int items) {
  tucano::test::NoteOptions o;
  o.extraItems = items - 2;
  return tucano::test::SampleNote(o);
}

void BM_TemplateExecution(benchmark::State& state) {
  auto proc = tucano::model::FromXML<tucano::model::NfeProc>(Note(static_cast<int>(state.range(0))));
  if (!proc) {
    state.SkipWithError("nota inválida");
    return;
  }
  for (auto _ : state) {
    auto html = tucano::receipt::GenerateNFCeHTMLWithConfig(&*proc, "", "");
    if (!html) state.SkipWithError(html.error().Message().c_str());
    benchmark::DoNotOptimize(html);
  }
}
BENCHMARK(BM_TemplateExecution)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

void BrowserPrint(benchmark::State& state, bool warm) {
  const std::string note = Note(10);
  tucano::receipt::SetWarmBrowser(warm);
  if (warm) (void)tucano::receipt::GerarDANFCePDF(note, "80mm", {});  // starts the kept browser
  for (auto _ : state) {
    auto pdf = tucano::receipt::GerarDANFCePDF(note, "80mm", {});
    if (!pdf) state.SkipWithError(pdf.error().Message().c_str());
    benchmark::DoNotOptimize(pdf);
  }
  tucano::receipt::SetWarmBrowser(false);
}
void BM_BrowserPDFCold(benchmark::State& state) { BrowserPrint(state, false); }
void BM_BrowserPDFWarm(benchmark::State& state) { BrowserPrint(state, true); }
BENCHMARK(BM_BrowserPDFCold)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrowserPDFWarm)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
