// Receipt rendering on one core: the drawn PDF (GenerateCupomPDF: read, measure, draw, write)
// of a 10- and a 100-item authorised NFC-e on 80 mm paper, and the ESC/POS stream of the
// same notes. Run pinned to one core, e.g. `taskset -c 1 build/bench_receipt`.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "receipt/cupom_pdf.hpp"
#include "receipt/escpos.hpp"

namespace {

// An authorised note of `itens` items, each description long enough to wrap once on 80 mm.
std::string nota(int itens) {
  std::string det;
  for (int i = 1; i <= itens; ++i) {
    det += fmt::format(
        "<det nItem=\"{0}\"><prod><cProd>{0:05}</cProd><xProd>PRODUTO DE TESTE NUMERO {0} EMBALAGEM 500G</xProd>"
        "<uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.00</vUnCom><vProd>10.00</vProd></prod></det>",
        i);
  }
  const std::string chave = "41240312345678000195650010000001231123456789";
  return fmt::format(
      "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><NFe><infNFe Id=\"NFe{0}\" "
      "versao=\"4.00\"><ide><cUF>41</cUF><serie>1</serie><nNF>123</nNF><dhEmi>2024-03-15T10:30:00-03:00</dhEmi>"
      "<tpEmis>1</tpEmis><tpAmb>2</tpAmb></ide><emit><CNPJ>12345678000195</CNPJ><xNome>MERCEARIA BOA VISTA "
      "LTDA</xNome><xFant>MERCEARIA BOA VISTA</xFant><enderEmit><xLgr>RUA DAS FLORES</xLgr><nro>123</nro>"
      "<xBairro>CENTRO</xBairro><xMun>CURITIBA</xMun><UF>PR</UF><CEP>80010000</CEP><fone>4133334444</fone>"
      "</enderEmit><IE>9012345678</IE></emit><dest><CPF>12345678909</CPF></dest>{1}<total><ICMSTot>"
      "<vNF>{2}.00</vNF><vTotTrib>1.50</vTotTrib></ICMSTot></total><pag><detPag><tPag>01</tPag><vPag>{2}.00"
      "</vPag></detPag></pag></infNFe><infNFeSupl><qrCode>https://www.fazenda.pr.gov.br/nfce/qrcode?p={0}|2|2|1|"
      "0123456789ABCDEF0123456789ABCDEF01234567</qrCode><urlChave>www.fazenda.pr.gov.br/nfce/consulta</urlChave>"
      "</infNFeSupl></NFe><protNFe versao=\"4.00\"><infProt><dhRecbto>2024-03-15T10:31:02-03:00</dhRecbto>"
      "<nProt>141240000012345</nProt><cStat>100</cStat></infProt></protNFe></nfeProc>",
      chave, det, itens * 10);
}

void BM_CupomPDF(benchmark::State& state) {
  const std::string xml = nota(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto pdf = tucano::receipt::GenerateCupomPDF(xml, "80mm");
    if (!pdf) {
      state.SkipWithError(pdf.error().Message().c_str());
      return;
    }
    bytes = pdf->size();
    benchmark::DoNotOptimize(pdf);
  }
  state.counters["pdf_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CupomPDF)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_ESCPos(benchmark::State& state) {
  const std::string xml = nota(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto bytes = tucano::receipt::NFCeToESCPos(xml);
    if (!bytes) {
      state.SkipWithError(bytes.error().Message().c_str());
      return;
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ESCPos)->Arg(10)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
