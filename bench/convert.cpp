// Conversion of a note to infNFe XML: the LN4 reader and the DTO JSON reader, and the
// conversion workflows behind /convln4 and /jsontoxml (which also compact the XML), for
// notes of 1, 10 and 100 items built from the shop sale of tests/data/conversao.
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "controller/conversao.hpp"
#include "converter/json/conv_json.hpp"
#include "converter/ln4/reader.hpp"
#include "nota_bench.hpp"

namespace {

std::string ReadData(const std::string& name) {
  std::ifstream in(std::string(TUCANO_SOURCE_DIR) + "/tests/data/conversao/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes the first note of the NFCE array and fills it with copies of its own first item, numbered
// from 1 as strings.
std::string DTONote(int items) {
  auto doc = nlohmann::json::parse(ReadData("venda-loja-dto.json"));
  auto& note = doc["NFCE"][0];
  // A copy, not a reference: the next statement replaces the array this element lives in.
  const auto item = note["itens"][0];
  note["itens"] = nlohmann::json::array();
  for (int i = 1; i <= items; ++i) {
    auto copy = item;
    copy["numero"] = std::to_string(i);
    note["itens"].push_back(copy);
  }
  // note refers into doc, so this writes the enlarged first note alone, without the enclosing NFCE
  // array.
  return note.dump();
}

// The caller builds the note before the loop, so reading the sample and repeating its item stay
// outside the timing. The result of convert must test false on failure and then offer
// error().Message().
template <class F>
void Run(benchmark::State& state, const std::string& note, F convert) {
  for (auto _ : state) {
    auto xml = convert(note);
    if (!xml) state.SkipWithError(xml.error().Message().c_str());
    benchmark::DoNotOptimize(xml);
  }
  // One iteration is one note, so the reported items per second are notes per second, whether the
  // note holds 1 or 100 sale items; the bytes are those of the input, not of the XML.
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(note.size()));
}

void BM_LN4toXML(benchmark::State& state) {
  Run(state, tucano::bench::notaLN4(static_cast<int>(state.range(0))), tucano::converter::ln4::ConvLN4toXML);
}
void BM_DTOJSONtoXML(benchmark::State& state) {
  Run(state, DTONote(static_cast<int>(state.range(0))), tucano::converter::json::ConvJson);
}
void BM_ConvLN4toXMLCompact(benchmark::State& state) {
  Run(state, tucano::bench::notaLN4(static_cast<int>(state.range(0))), tucano::controller::ConvLN4toXML);
}
void BM_ConvJSONtoXMLCompact(benchmark::State& state) {
  Run(state, DTONote(static_cast<int>(state.range(0))), tucano::controller::ConvJSONtoXML);
}

BENCHMARK(BM_LN4toXML)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_DTOJSONtoXML)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_ConvLN4toXMLCompact)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(BM_ConvJSONtoXMLCompact)->Arg(1)->Arg(10)->Arg(100);

}  // namespace

BENCHMARK_MAIN();
