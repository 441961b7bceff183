/*
 * Prepares signing material and note texts so that benchmarks can build their input before the
 * timed loop. The certificate is made once per process, on first use, and shared through a
 * function-local static; the two note builders keep no state and return a new string on each call.
 * Both number their items from 1, and the paths start at TUCANO_SOURCE_DIR, which the build must
 * define as a string.
 */
#pragma once
// What the signing benchmarks share: test certificates generated into a temporary directory
// by tools/gen-test-certs.sh, the unsigned infNFe of an NFC-e with a given number of items, and
// the shop sale of tests/data/conversao in LN4 with a given number of items.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

namespace tucano::bench {

// Owns the temporary directory: the destructor deletes it, so a copy going out of scope would
// remove it for the others. The certificate and password are held in memory as strings.
struct Certs {
  std::string pfx, senha;
  std::filesystem::path dir;
  Certs() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tucano-bench-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, so it needs the writable buffer of tmpl rather than
    // a constant.
    dir = mkdtemp(tmpl.data());
    const std::string cmd = std::string(TUCANO_SOURCE_DIR) + "/tools/gen-test-certs.sh " + dir.string();
    if (std::system(cmd.c_str()) != 0) std::abort();
    pfx = read(dir / "a1.pfx");
    senha = read(dir / "senha");
  }
  ~Certs() { std::filesystem::remove_all(dir); }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// The first call runs the script and later ones only return the reference, so calling this inside
// a timed loop is cheap once it has been called before the loop.
inline const Certs& certs() {
  static Certs c;
  return c;
}

// The shop sale (tests/data/conversao/venda-loja.ln4) with its first item repeated `items` times.
inline std::string notaLN4(int items) {
  const std::string sale = Certs::read(std::string(TUCANO_SOURCE_DIR) + "/tests/data/conversao/venda-loja.ln4");
  const auto first = sale.find("INCLUIRITEM");
  // The sale must hold at least two items: the start of the second one marks where the first ends.
  // The tail begins after the line of the last SALVARITEM, which drops the original items from the
  // second on.
  const auto second = sale.find("INCLUIRITEM", first + 1);
  const auto last = sale.rfind("SALVARITEM");
  const std::string head = sale.substr(0, first);
  const std::string item = sale.substr(first, second - first);
  const std::string tail = sale.substr(sale.find('\n', last) + 1);
  std::string note = head;
  for (int i = 1; i <= items; ++i) {
    std::string copy = item;
    // The 11 is the length of "nItem_H02=1"; for i = 10 the copy gets "nItem_H02=10". An item
    // without that text makes replace throw out_of_range.
    copy.replace(copy.find("nItem_H02=1"), 11, "nItem_H02=" + std::to_string(i));
    note += copy;
  }
  return note + tail;
}

inline std::string nota(int itens) {
  // The same total goes into vProd, vNF and vPag, so it must follow the vProd of the items: 10
  // items give 100.00.
  const std::string total = fmt::format("{}.00", 10 * itens);  // every item is 10.00
  std::string det;
  for (int i = 1; i <= itens; ++i) {
    det += fmt::format(
        "<det nItem=\"{0}\"><prod><cProd>{0:05}</cProd><cEAN>SEM GTIN</cEAN><xProd>PRODUTO DE TESTE NUMERO {0}"
        "</xProd><NCM>21011110</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>1.0000</qCom><vUnCom>10.00</vUnCom>"
        "<vProd>10.00</vProd><cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>1.0000</qTrib>"
        "<vUnTrib>10.00</vUnTrib><indTot>1</indTot></prod><imposto><vTotTrib>1.50</vTotTrib><ICMS><ICMSSN102>"
        "<orig>0</orig><CSOSN>102</CSOSN></ICMSSN102></ICMS><PIS><PISOutr><CST>99</CST><vBC>0.00</vBC>"
        "<pPIS>0.0000</pPIS><vPIS>0.00</vPIS></PISOutr></PIS><COFINS><COFINSOutr><CST>99</CST><vBC>0.00</vBC>"
        "<pCOFINS>0.0000</pCOFINS><vCOFINS>0.00</vCOFINS></COFINSOutr></COFINS></imposto></det>",
        i);
  }
  // The Id repeats cUF, the year and month of dhEmi, the CNPJ, mod, serie, nNF, tpEmis, cNF and
  // cDV, so a change to one of these fields needs the same change here.
  return "<infNFe Id=\"NFe41240312345678000195650010000001231123456789\" "
         "versao=\"4.00\"><ide><cUF>41</cUF><cNF>12345678</cNF><natOp>VENDA</natOp><mod>65</mod><serie>1</serie>"
         "<nNF>123</nNF><dhEmi>2024-03-15T10:00:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest>"
         "<cMunFG>4106902</cMunFG><tpImp>4</tpImp><tpEmis>1</tpEmis><cDV>9</cDV><tpAmb>2</tpAmb><finNFe>1</finNFe>"
         "<indFinal>1</indFinal><indPres>1</indPres><procEmi>0</procEmi><verProc>Tucano</verProc></ide><emit>"
         "<CNPJ>12345678000195</CNPJ><xNome>EMPRESA TESTE LTDA</xNome><enderEmit><xLgr>RUA DAS FLORES</xLgr>"
         "<nro>100</nro><xBairro>CENTRO</xBairro><cMun>4106902</cMun><xMun>CURITIBA</xMun><UF>PR</UF>"
         "<CEP>80000000</CEP></enderEmit><IE>1234567890</IE><CRT>1</CRT></emit>" +
         det +
         "<total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vICMSDeson>0.00</vICMSDeson><vFCP>0.00</vFCP>"
         "<vBCST>0.00</vBCST><vST>0.00</vST><vFCPST>0.00</vFCPST><vFCPSTRet>0.00</vFCPSTRet><vProd>" +
         total +
         "</vProd><vFrete>0.00</vFrete><vSeg>0.00</vSeg><vDesc>0.00</vDesc><vII>0.00</vII><vIPI>0.00</vIPI>"
         "<vIPIDevol>0.00</vIPIDevol><vPIS>0.00</vPIS><vCOFINS>0.00</vCOFINS><vOutro>0.00</vOutro>"
         "<vNF>" +
         total + "</vNF></ICMSTot></total><transp><modFrete>9</modFrete></transp><pag><detPag><tPag>01</tPag><vPag>" +
         total + "</vPag></detPag></pag></infNFe>";
}

}  // namespace tucano::bench
