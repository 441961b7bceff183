// The HTML receipt: filling the built-in template for notes of 10 and 100 items, and the
// browser print of a 10-item receipt with a new browser per print (cold), on the kept browser
// and its kept page (warm), and the first receipt of a kept browser (first); p50_ms and p95_ms
// are the median and 95th percentile of the receipts' times. The browser runs are few and
// slow: run with --benchmark_filter when only one matters. browser_cpu_ms is the CPU the browsers' processes
// spent per print (from /proc: every descendant of this process, and what this process reaped):
// on a busy machine it is steadier than the time.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "receipt/nfce_html.hpp"
#include "model/xml.hpp"
#include "receipt/browser_pdf.hpp"
#include "receipt/danfce_pdf.hpp"
#include "../tests/support/nfce_note.hpp"
#include "../tests/support/proc.hpp"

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

// The parent and the CPU clock ticks of a process (utime + stime, and also cutime + cstime,
// what it reaped, when `reaped`), from /proc/<pid>/stat.
std::pair<int, long> ParentAndTicks(const std::filesystem::path& stat, bool reaped) {
  const std::string s = tucano::testing::LerProc(stat);
  const auto close = s.rfind(')');
  if (close == std::string::npos) return {0, 0};
  std::istringstream rest(s.substr(close + 2));  // from the third field, the state
  std::string field;
  int parent = 0;
  long ticks = 0;
  for (int i = 0; i < 15 && rest >> field; ++i) {
    if (i == 1) parent = std::stoi(field);
    if (i == 11 || i == 12 || (reaped && i >= 13)) ticks += std::stol(field);
  }
  return {parent, ticks};
}

// The CPU clock ticks of the processes this one started: every descendant's, with what they
// reaped, and what this process reaped.
long ChildrenTicks() {
  std::map<int, std::pair<int, long>> procs;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") == std::string::npos) procs[std::stoi(name)] = ParentAndTicks(e.path() / "stat", true);
  }
  const int self = ::getpid();
  long total = ParentAndTicks("/proc/self/stat", true).second - ParentAndTicks("/proc/self/stat", false).second;
  for (const auto& [pid, pt] : procs) {
    int up = pt.first;
    while (up != self && procs.contains(up)) up = procs[up].first;
    if (pid != self && up == self) total += pt.second;
  }
  return total;
}

// The median and the 95th percentile of the times of the iterations, as counters.
void Percentis(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::ranges::sort(ms);
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
  state.counters["p50_ms"] = at(0.5);
  state.counters["p95_ms"] = at(0.95);
}

double MsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Each iteration one receipt: with a browser of its own (cold), on the kept browser already
// running (warm), or the first receipt after the kept browser was closed (first: the browser
// started and its page opened by that receipt).
enum class Modo { Cold, Warm, First };

void BrowserPrint(benchmark::State& state, Modo modo) {
  const std::string note = Note(10);
  tucano::receipt::SetWarmBrowser(modo != Modo::Cold);
  if (modo == Modo::Warm) (void)tucano::receipt::GerarDANFCePDF(note, "80mm", {});  // starts the kept browser
  std::vector<double> ms;
  const long before = ChildrenTicks();
  for (auto _ : state) {
    if (modo == Modo::First) {
      state.PauseTiming();
      tucano::receipt::SetWarmBrowser(false);
      tucano::receipt::SetWarmBrowser(true);
      state.ResumeTiming();
    }
    const auto t = std::chrono::steady_clock::now();
    auto pdf = tucano::receipt::GerarDANFCePDF(note, "80mm", {});
    ms.push_back(MsSince(t));
    if (!pdf) state.SkipWithError(pdf.error().Message().c_str());
    benchmark::DoNotOptimize(pdf);
  }
  state.counters["browser_cpu_ms"] = static_cast<double>(ChildrenTicks() - before) * 1000.0 /
                                     static_cast<double>(::sysconf(_SC_CLK_TCK)) / static_cast<double>(state.iterations());
  Percentis(state, std::move(ms));
  tucano::receipt::SetWarmBrowser(false);
  tucano::receipt::SetWarmBrowser(true);
}
void BM_BrowserPDFCold(benchmark::State& state) { BrowserPrint(state, Modo::Cold); }
void BM_BrowserPDFWarm(benchmark::State& state) { BrowserPrint(state, Modo::Warm); }
void BM_BrowserPDFFirst(benchmark::State& state) { BrowserPrint(state, Modo::First); }
BENCHMARK(BM_BrowserPDFCold)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrowserPDFFirst)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BrowserPDFWarm)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
