/*
 * Builds the XML by filling one fixed template with strings. SampleNote takes a NoteOptions, has
 * NoteItem render each item, puts the QR code and product names through EscapeXml, and places the
 * pieces in document order. Nothing is computed from the options: totals, payments and access key
 * are literals, so a test that changes one value must expect the others to stay as they are.
 */
#pragma once
// A small authorised NFC-e (nfeProc) for receipt tests, with the parts a test varies. Its dates
// are fixed (2024-03-15) because the receipts are compared byte for byte; it is only rendered,
// never sent or validated, so the emission window never sees it (a note that is sent takes its
// dhEmi from support/agora.hpp).
#include <string>

#include <fmt/format.h>

namespace tucano::test {

struct NoteOptions {
  std::string xProd1 = "CAFE TORRADO 500G";
  std::string uf = "PR";
  std::string cStat = "100";
  // The defaults agree with the fixed totals: 45.30 - 2.00 = 43.30 (vNF). Another discount leaves
  // vNF at 43.30.
  std::string vDesc = "2.00";
  // Matches the fixed cash payment: 50.50 - 43.30 = 7.20.
  std::string vTroco = "7.20";
  // Changes only the tpAmb of ide; the one in the protocol stays 2.
  std::string tpAmb = "2";
  std::string tpEmis = "1";
  std::string qrCode =
      "https://www.fazenda.pr.gov.br/nfce/qrcode?p=41240312345678000195650010000001231123456789|2|2|1|"
      "ABCDEF0123456789ABCDEF0123456789ABCDEF01";
  std::string comb;  // extra XML inside the second item's prod (a fuel group)
  std::string dest;  // the whole <dest> element, or none
  int extraItems = 0;
  bool withSupl = true;
};

// Works in a single pass, so the & of an entity it has just written is not escaped again: "A&B"
// gives "A&amp;B". Text that is already escaped would be escaped twice.
inline std::string EscapeXml(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The caller supplies vProd already multiplied (2.0000 x 18.90 = 37.80). Only xProd is escaped;
// `extra` goes in raw because it carries markup.
inline std::string NoteItem(int n, const std::string& cProd, const std::string& xProd, const std::string& q,
                            const std::string& vUn, const std::string& vProd, const std::string& extra = {}) {
  return fmt::format(
      "<det nItem=\"{}\"><prod><cProd>{}</cProd><cEAN>SEM GTIN</cEAN><xProd>{}</xProd><NCM>09012100</NCM>"
      "<CFOP>5102</CFOP><uCom>UN</uCom><qCom>{}</qCom><vUnCom>{}</vUnCom><vProd>{}</vProd>"
      "<cEANTrib>SEM GTIN</cEANTrib><uTrib>UN</uTrib><qTrib>{}</qTrib><vUnTrib>{}</vUnTrib><indTot>1</indTot>{}"
      "</prod></det>",
      n, cProd, EscapeXml(xProd), q, vUn, vProd, q, vUn, extra);
}

inline std::string SampleNote(const NoteOptions& o = {}) {
  std::string items = NoteItem(1, "001", o.xProd1, "2.0000", "18.90", "37.80") +
                      NoteItem(2, "002", "LEITE UHT 1L", "1.5000", "5.00", "7.50", o.comb);
  // Numbering continues after the two fixed items, so extraItems = 2 adds items 3 and 4 with codes
  // 003 and 004. The total vProd remains 45.30.
  for (int i = 0; i < o.extraItems; ++i) items += NoteItem(3 + i, fmt::format("{:03}", 3 + i), "ITEM EXTRA", "1.0000", "1.00", "1.00");
  std::string supl = o.withSupl ? fmt::format("<infNFeSupl><qrCode>{}</qrCode><urlChave>http://www.fazenda.pr.gov.br/nfce/consulta</urlChave></infNFeSupl>",
                                              EscapeXml(o.qrCode))
                                : "";
  // Arguments fill the placeholders by position, so a new placeholder needs its argument at the
  // same place in the list. `dest` and `items` share the adjacent pair after emit, and an empty
  // `dest` leaves no trace.
  return fmt::format(
      "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
      "<infNFe Id=\"NFe41240312345678000195650010000001231123456789\" versao=\"4.00\">"
      "<ide><cUF>41</cUF><cNF>12345678</cNF><natOp>VENDA</natOp><mod>65</mod><serie>1</serie><nNF>123</nNF>"
      "<dhEmi>2024-03-15T10:30:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest><cMunFG>4106902</cMunFG>"
      "<tpImp>4</tpImp><tpEmis>{}</tpEmis><cDV>9</cDV><tpAmb>{}</tpAmb><finNFe>1</finNFe><indFinal>1</indFinal>"
      "<indPres>1</indPres><procEmi>0</procEmi><verProc>T</verProc></ide>"
      "<emit><CNPJ>12345678000195</CNPJ><xNome>MERCEARIA BOA VISTA LTDA</xNome><enderEmit><xLgr>RUA DAS FLORES</xLgr>"
      "<nro>123</nro><xBairro>CENTRO</xBairro><cMun>4106902</cMun><xMun>CURITIBA</xMun><UF>{}</UF><CEP>80010000</CEP>"
      "</enderEmit><IE>9012345678</IE><CRT>3</CRT></emit>"
      "{}{}"
      "<total><ICMSTot><vBC>0.00</vBC><vICMS>0.00</vICMS><vProd>45.30</vProd><vDesc>{}</vDesc><vNF>43.30</vNF>"
      "<vTotTrib>5.12</vTotTrib></ICMSTot></total>"
      "<pag><detPag><tPag>01</tPag><vPag>50.50</vPag></detPag><detPag><tPag>17</tPag><vPag>0.00</vPag></detPag>"
      "<vTroco>{}</vTroco></pag>"
      "<infAdic><infCpl>OBRIGADO</infCpl></infAdic></infNFe>{}</NFe>"
      "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><chNFe>41240312345678000195650010000001231123456789</chNFe>"
      "<dhRecbto>2024-03-15T10:30:05-03:00</dhRecbto><nProt>141240000012345</nProt><cStat>{}</cStat>"
      "<xMotivo>ok</xMotivo></infProt></protNFe></nfeProc>",
      o.tpEmis, o.tpAmb, o.uf, o.dest, items, o.vDesc, o.vTroco, supl, o.cStat);
}

}  // namespace tucano::test
