// One DANFCE, three renderers: each note of the table is rendered as the drawn PDF, the
// default HTML template printed by the browser, and ESC/POS at 32 and 48 columns, and every
// fact the receipt must show is looked for in what comes out (pdftotext; the ESC/POS stream
// decoded from code page 860 by Python), the QR code read back with zbarimg (PDFs) or from
// the printer's QR command (ESC/POS). At 58 mm the PDFs' smallest type is read back too.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "receipt/browser_pdf.hpp"
#include "receipt/cupom_pdf.hpp"
#include "receipt/danfce_pdf.hpp"
#include "receipt/escpos.hpp"
#include "support/notas.hpp"

namespace tucano::receipt {
namespace {

namespace fs = std::filesystem;
using testing::Executar;

const std::string kTitulo = "DANFE NFC-e - Documento Auxiliar da Nota Fiscal de Consumidor Eletrônica";
// Spelt with accents, so the unaccented description that signing writes into the first item of a
// homologation note can't satisfy this search by itself.
const std::string kHomologacao = "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL";

// Both sides of a comparison go through this, so a fact the paper's width wraps over two lines
// still matches: "Valor total R$" followed by a line break and "81,92" becomes "Valortotal
// R$81,92" without its blanks. The lambda takes unsigned char because isspace is undefined for
// negative values, which UTF-8 bytes can be when char is signed.
std::string SemEspacos(std::string s) {
  std::erase_if(s, [](unsigned char c) { return std::isspace(c) != 0; });
  return s;
}

// A directory of its own for the files handed to command-line tools. It is deleted with its
// contents when the object goes out of scope, so the object has to outlive each command that reads
// from it.
class Temp {
 public:
  Temp() {
    // mkdtemp replaces the six X in place, so it needs the string's writable buffer, and dir_ can
    // take the name only after the call succeeds.
    std::string t = (fs::temp_directory_path() / "tucano-danfce-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = t;
  }
  ~Temp() { fs::remove_all(dir_); }
  // The stream is a temporary that dies at the end of its statement. The bytes are therefore
  // flushed and the file closed before the path reaches a tool that opens it.
  fs::path Escrever(const std::string& nome, const std::string& bytes) const {
    std::ofstream(dir_ / nome, std::ios::binary) << bytes;
    return dir_ / nome;
  }
  const fs::path& Dir() const { return dir_; }

 private:
  fs::path dir_;
};

// What a renderer printed: its text and the QR codes read back.
struct Impresso {
  std::string texto;
  std::vector<std::string> qrs;
  // Stays 0 when pdfinfo gives no page count, and for ESC/POS, which has no pages.
  int paginas = 0;
  std::vector<std::string> linhas;  // ESC/POS only
};

// Reads the PDF with outside tools, independent of the code that drew it: pdftotext for the words,
// pdfinfo for the page count, and a 200 dpi picture from which zbarimg reads the QR codes.
Impresso LerPDF(const std::string& pdf) {
  Temp t;
  const fs::path f = t.Escrever("r.pdf", pdf);
  Impresso i;
  // In drawing order: a wrapped item name is not interleaved with its total.
  i.texto = Executar("pdftotext -raw " + f.string() + " -").Texto;
  std::smatch m;
  const std::string info = Executar("pdfinfo " + f.string()).Texto;
  if (std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))"))) i.paginas = std::stoi(m[1]);
  // With -singlefile just the first page is drawn, into p.png with no page number added. QR codes
  // are therefore read from page one, which is enough because the tests also require a single
  // page.
  Executar("pdftoppm -r 200 -png -singlefile " + f.string() + " " + (t.Dir() / "p").string());
  std::string qrs = Executar("zbarimg --raw -q " + (t.Dir() / "p.png").string() + " 2>/dev/null").Texto;
  // zbarimg ends each code with a line break, so two codes in the picture give two entries. No
  // output gives an empty list.
  for (std::size_t at = 0, nl; (nl = qrs.find('\n', at)) != std::string::npos; at = nl + 1)
    i.qrs.push_back(qrs.substr(at, nl - at));
  return i;
}

// The ESC/POS stream taken apart: the commands it may hold are skipped (the QR command's data
// kept), the text decoded from code page 860 by Python.
Impresso LerESCPOS(const std::string& bytes) {
  Impresso i;
  std::string texto;
  // Each pass consumes one whole command or one text byte. Skipping by the right length matters,
  // since a command's leftover bytes would turn up as printed characters.
  for (std::size_t at = 0; at < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[at]);
    if (c == 0x1B) {
      const char cmd = bytes.at(at + 1);
      // ESC @ and ESC i are two bytes long; other ESC commands are taken as having one argument,
      // as in 1B 74 03.
      at += (cmd == '@' || cmd == 'i') ? 2 : 3;
    } else if (c == 0x1D && bytes.at(at + 1) == '(' && bytes.at(at + 2) == 'k') {
      // The two bytes after "(k" hold the length, low byte first, of what follows them. With four
      // bytes of QR data, n is 3 + 4 = 7 and the command is 5 + 7 = 12 bytes long.
      const std::size_t n = static_cast<unsigned char>(bytes[at + 3]) + 256u * static_cast<unsigned char>(bytes[at + 4]);
      // "1P0" marks the function that stores the QR data, the three bytes being counted in n. The
      // other QR functions are skipped, so qrs gets one entry for each store command.
      if (bytes.substr(at + 5, 3) == "1P0") i.qrs.push_back(bytes.substr(at + 8, n - 3));
      at += 5 + n;
    } else {
      texto.push_back(bytes[at++]);
    }
  }
  Temp t;
  const fs::path f = t.Escrever("t.bin", texto);
  i.texto = Executar("python3 -c 'import sys; sys.stdout.write(open(sys.argv[1],\"rb\").read().decode(\"cp860\"))' " +
                     f.string())
                .Texto;
  // Lines are cut after decoding, so their widths can be counted in characters. Text after the
  // last line break enters texto but not linhas.
  for (std::size_t at = 0, nl; (nl = i.texto.find('\n', at)) != std::string::npos; at = nl + 1)
    i.linhas.push_back(i.texto.substr(at, nl - at));
  return i;
}

// Counts UTF-8 characters by leaving out continuation bytes, those of the form 10xxxxxx. "ÇÃO" has
// five bytes and counts as 3.
std::size_t Caracteres(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Changes the first occurrence and throws when there is none. Otherwise a change in the sample
// note would leave a variant equal to the base, with its test no longer trying the case it names.
std::string Trocar(std::string s, const std::string& de, const std::string& para) {
  const auto at = s.find(de);
  if (at == std::string::npos) throw std::runtime_error("fixture: " + de);
  return s.replace(at, de.size(), para);
}

// Returns the note parsed back from the signed XML, so the expectations built in Montar come from
// what signing produced. The environment passed here goes to the configuration; the XML has its
// own tpAmb, and the production case changes both.
model::NFe AssinarCom(const std::string& inf, const std::string& ambiente) {
  config::ConfigNfce cfg = testing::ConfigAssinatura();
  cfg.NFE.Ambiente = ambiente;
  auto assinada = services::AssinarXML(inf, cfg);
  if (!assinada) throw std::runtime_error("AssinarXML: " + assinada.error().Message());
  return model::FromXML<model::NFe>(assinada->XML).value();
}

// One row of the table: the XML given to the renderers and what their output has to show or leave
// out.
struct Nota {
  std::string nome;
  std::string xml;
  std::vector<std::string> tem;    // in every renderer
  // Texts that must not appear, also compared without whitespace.
  std::vector<std::string> naoTem;
  std::vector<std::string> vias;   // the drawn and ESC/POS copies' labels
  // Taken from the signed note, so the code read back is compared with the source and not with a
  // renderer's own result.
  std::string qr;
};

// Starts at 3 to pass over the "NFe" that begins the Id, then puts a space between groups of four:
// "NFe41240312" gives "4124 0312".
std::string Grupos(const std::string& id) {
  std::string out;
  for (std::size_t i = 3; i < id.size(); i += 4) out += (out.empty() ? "" : " ") + id.substr(i, 4);
  return out;
}

// Adds to a case's own expectations the facts shared by the whole table, such as issuer, taxes,
// number, date and payments. A variant of the sample therefore has to leave those values alone, or
// the shared list no longer fits it.
Nota Montar(std::string nome, const model::NFe& nfe, bool autorizar, std::vector<std::string> tem,
            std::vector<std::string> naoTem, std::vector<std::string> vias = {}) {
  Nota n{std::move(nome), "", std::move(tem), std::move(naoTem), std::move(vias), nfe.InfNFeSupl->QrCode};
  n.tem.insert(n.tem.end(), {kTitulo, "MERCEARIA BOA VISTA LTDA", "CNPJ: 12.345.678/0001-95", "Valor total R$",
                             "Valor a pagar R$", "Qtde. total de itens", "Tributos Totais Incidentes (Lei Federal 12.741/2012): R$ 24,81",
                             "Consulte pela chave de acesso em:", nfe.InfNFeSupl->UrlChave, Grupos(nfe.InfNFe->Id),
                             "NFC-e nº 000000123 Série 001", "Emissão: 15/03/2024 10:30:00",
                             "Trib. aprox. R$ 24,81 (30,28%) Fonte: IBPT. Obrigado pela preferencia!", "Dinheiro", "50,00",
                             "Cartão de Crédito", "31,92"});
  if (autorizar) {
    model::NfeProc proc = testing::Autorizada(nfe);
    // Keeps the protocol in the same environment as the note, which matters for the production
    // case.
    proc.ProtNFe->InfProt->TpAmb = nfe.InfNFe->Ide->TpAmb;
    n.xml = model::ToXML(proc);
    n.tem.insert(n.tem.end(), {"Protocolo de autorização: 141240000012345", "Data de autorização: 15/03/2024 10:31:02"});
  } else {
    // An unauthorised note is rendered as a bare NFe, without the wrapper that holds the protocol,
    // so the sample's protocol number must be missing.
    n.xml = model::ToXML(nfe);
    n.naoTem.push_back("Protocolo de autorização: 141240000012345");
  }
  return n;
}

// Built and signed on the first call, then shared by the tests that walk the table. The order
// counts: the time zone test takes the first note and looks for its authorisation date, so that
// row has to stay an authorised one.
const std::vector<Nota>& Notas() {
  static const std::vector<Nota> notas = [] {
    const std::string base = testing::AmostraInfNFe();
    // Signing a homologation note writes the authorities' text as its first item's description.
    const std::string kPrimeiroHomologacao = "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL";
    // The sample's third item is 0,75 KG x 14,90 = 11,18 after rounding, and 37,80 + 32,94 + 11,18
    // gives the total 81,92.
    const std::vector<std::string> itens = {"7891000100103 " + kPrimeiroHomologacao, "2 UN x 18,90", "37,80",
                                            "7896005800010 LEITE UHT INTEGRAL 1L", "32,94", "81,92"};
    std::vector<std::string> itensProducao = itens;
    // In production signing leaves the description alone, so the item's real name is expected.
    itensProducao[0] = "7891000100103 CAFE TORRADO E MOIDO 500G";
    auto com = [&](std::vector<std::string> a, const std::vector<std::string>& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    std::vector<Nota> v;
    v.push_back(Montar("homologação, CPF", AssinarCom(base, "2"), true,
                       com(itens, {kHomologacao, "CONSUMIDOR CPF: 123.456.789-09", "6 UN x 5,49", "0,75 KG x 14,90",
                                   "Qtde. total de itens 3"}),
                       {"Descontos", "Acréscimos", "CONTINGÊNCIA", "SEM AUTORIZAÇÃO", "Troco", "Via do"}));
    v.push_back(Montar("produção", AssinarCom(Trocar(base, "<tpAmb>2</tpAmb>", "<tpAmb>1</tpAmb>"), "1"), true,
                       itensProducao, {"HOMOLOGAÇÃO", "SEM VALOR FISCAL", "SEM AUTORIZAÇÃO"}));
    // Offline emission is the case with two labelled copies, so Conferir expects the QR code twice
    // from the renderers that print them. The pending notice takes the place of the
    // missing-authorisation text.
    v.push_back(Montar("contingência", AssinarCom(Trocar(base, "<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>"), "2"), false,
                       com(itens, {"EMITIDA EM CONTINGÊNCIA", "Pendente de autorização"}), {"SEM AUTORIZAÇÃO"},
                       {"Via do consumidor", "Via do estabelecimento"}));
    // The pattern runs on into the next element because Trocar takes the first match: it has to
    // hit the vDesc that is followed by vII. The figures stay consistent: 81.92 - 2.00 + 1.50 =
    // 81.42, and payments of 50.00 + 31.92 leave 0.50 in change.
    std::string desconto = Trocar(base, "<vDesc>0.00</vDesc>\n      <vII>", "<vDesc>2.00</vDesc>\n      <vII>");
    desconto = Trocar(desconto, "<vOutro>0.00</vOutro>\n      <vNF>81.92</vNF>", "<vOutro>1.50</vOutro>\n      <vNF>81.42</vNF>");
    desconto = Trocar(desconto, "</pag>", "<vTroco>0.50</vTroco></pag>");
    v.push_back(Montar("desconto, acréscimo e troco, sem autorização", AssinarCom(desconto, "2"), false,
                       com(itens, {"Descontos R$ 2,00", "Acréscimos R$ 1,50", "Valor a pagar R$ 81,42", "Troco R$ 0,50",
                                   "Protocolo de autorização: SEM AUTORIZAÇÃO"}),
                       {"Pendente", "Via do"}));
    // 0.35 x 12.99 = 4.5465, printed as 4,55. The unit price 5.499 has to keep its third decimal,
    // while zeros that only pad the XML values, as in 0.3500, must go.
    std::string pesado = Trocar(base, "<qCom>0.7500</qCom>", "<qCom>0.3500</qCom>");
    pesado = Trocar(pesado, "<vUnCom>14.9000000000</vUnCom>", "<vUnCom>12.9900000000</vUnCom>");
    pesado = Trocar(pesado, "<vProd>11.18</vProd>", "<vProd>4.55</vProd>");
    pesado = Trocar(pesado, "<vUnCom>5.4900000000</vUnCom>", "<vUnCom>5.4990000000</vUnCom>");
    v.push_back(Montar("item pesado, preço com três decimais", AssinarCom(pesado, "2"), true,
                       {"2000000000017 PAO FRANCES KG", "0,35 KG x 12,99", "4,55", "6 UN x 5,499"},
                       {"0,3500", "12,9900", "5,4990"}));
    // The first and last items are looked for, so a long receipt cut short is noticed. The first
    // has the description written by signing.
    std::vector<std::string> trinta = {"Qtde. total de itens 30", "7891000100030 PRODUTO 30", "7891000100001 " + kPrimeiroHomologacao};
    v.push_back(Montar("30 itens", AssinarCom(testing::AmostraComItens(30), "2"), true, trinta, {}));
    std::string cnpj = Trocar(base, "<CPF>12345678909</CPF>", "<CNPJ>11222333000181</CNPJ>");
    v.push_back(Montar("consumidor CNPJ", AssinarCom(cnpj, "2"), true, {"CONSUMIDOR CNPJ: 11.222.333/0001-81"}, {"CPF"}));
    std::string sem = base;
    // The 7 is the length of the closing dest tag, so the erased range takes in the whole element.
    sem.erase(sem.find("<dest>"), sem.find("</dest>") + 7 - sem.find("<dest>"));
    v.push_back(Montar("sem consumidor", AssinarCom(sem, "2"), true, {"CONSUMIDOR NÃO IDENTIFICADO"}, {"CPF:"}));
    return v;
  }();
  return notas;
}

// comVias tells whether the renderer prints the labelled copies; the HTML receipt is checked
// without them.
void Conferir(const Impresso& i, const Nota& n, bool comVias) {
  const std::string texto = SemEspacos(i.texto);
  for (const std::string& f : n.tem) EXPECT_NE(texto.find(SemEspacos(f)), std::string::npos) << f << "\n" << i.texto;
  for (const std::string& f : n.naoTem) EXPECT_EQ(texto.find(SemEspacos(f)), std::string::npos) << f << "\n" << i.texto;
  const std::size_t copias = comVias && !n.vias.empty() ? n.vias.size() : 1;
  if (comVias) {
    for (const std::string& via : n.vias) EXPECT_NE(texto.find(SemEspacos(via)), std::string::npos) << via;
  }
  // Compares whole lists, so a missing, extra or different code fails: one code for a plain note,
  // two for the contingency note when copies are printed.
  EXPECT_EQ(i.qrs, std::vector<std::string>(copias, n.qr));
}

// The type a PDF prints, as poppler reads it: the fonts (pdffonts) and, for each word
// (pdftotext -bbox), its size in points from its width, every glyph of a monospaced font being
// 0.6 em wide (Liberation Mono, the receipts' face).
struct Tipos {
  std::vector<std::string> fontes;
  // Starts far above real type sizes so that the first word read replaces it.
  double menor = 1e9;
  std::string palavraMenor;
};

Tipos LerTipos(const std::string& pdf) {
  Temp t;
  const fs::path f = t.Escrever("r.pdf", pdf);
  Tipos tipos;
  const std::string fontes = Executar("pdffonts " + f.string()).Texto;
  std::istringstream linhas(fontes);
  int n = 0;
  for (std::string l; std::getline(linhas, l); ++n) {
    // pdffonts prints two heading lines first. The name ends at the first blank and may begin with
    // a subset prefix, so the test searches inside it.
    if (n >= 2 && !l.empty()) tipos.fontes.push_back(l.substr(0, l.find(' ')));
  }
  const std::string palavras = Executar("pdftotext -bbox " + f.string() + " -").Texto;
  // The raw string has its own delimiter, re, because the pattern contains a parenthesis followed
  // by a quote, which would end a plain one.
  const std::regex palavra(R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)re");
  for (std::sregex_iterator it(palavras.begin(), palavras.end(), palavra), fim; it != fim; ++it) {
    std::string texto = (*it)[3];
    // pdftotext escapes these characters in its output. They have to be restored before counting,
    // or one "&" would count as five glyphs and the computed size would come out too small.
    for (const auto& [entidade, c] : std::vector<std::pair<std::string, std::string>>{
             {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}}) {
      for (std::size_t at; (at = texto.find(entidade)) != std::string::npos;) texto.replace(at, entidade.size(), c);
    }
    const double largura = std::stod((*it)[2]) - std::stod((*it)[1]);
    // A five-letter word 21 points wide gives 21 / (0.6 x 5) = 7 points.
    const double pontos = largura / (0.6 * static_cast<double>(Caracteres(texto)));
    if (pontos < tipos.menor) {
      tipos.menor = pontos;
      tipos.palavraMenor = texto;
    }
  }
  return tipos;
}

TEST(Danfce, DrawnReceiptPrintsEveryFact) {
  for (const Nota& n : Notas()) {
    SCOPED_TRACE(n.nome);
    for (const char* papel : {"80mm", "58mm"}) {
      SCOPED_TRACE(papel);
      auto pdf = GenerateCupomPDF(n.xml, papel);
      ASSERT_TRUE(pdf) << pdf.error().Message();
      Impresso i = LerPDF(*pdf);
      // Holds for the contingency note with its two copies and for the 30 items too: the page
      // grows instead of a second one starting.
      EXPECT_EQ(i.paginas, 1);
      Conferir(i, n, true);
    }
  }
}

TEST(Danfce, EscposPrintsEveryFactWithinTheWidthInCodePage860) {
  for (const Nota& n : Notas()) {
    SCOPED_TRACE(n.nome);
    for (int colunas : {32, 48}) {
      SCOPED_TRACE(colunas);
      auto bytes = NFCeToESCPos(n.xml, colunas);
      ASSERT_TRUE(bytes) << bytes.error().Message();
      // ESC @ resets the printer, then ESC t 3 selects the character table; this has to come
      // before any accented text.
      EXPECT_TRUE(bytes->starts_with(std::string("\x1B\x40\x1B\x74\x03", 5)));
      // ESC d 4 feeds four lines before ESC i cuts, so the last printed lines clear the blade.
      EXPECT_TRUE(bytes->ends_with("\x1B\x64\x04\x1B\x69"));
      Impresso i = LerESCPOS(*bytes);
      for (const std::string& l : i.linhas) EXPECT_LE(Caracteres(l), static_cast<std::size_t>(colunas)) << l;
      Conferir(i, n, true);
    }
  }
}

// The oracle of the type size reads back the size a page was printed at.
TEST(Danfce, TypeSizeReadFromThePdf) {
  if (FindWorkingBrowser().empty()) GTEST_SKIP() << "sem navegador";
  // 6.5 lies below the limit of the next test, which shows that LerTipos can tell type that is too
  // small.
  for (double pontos : {6.5, 7.0, 9.0}) {
    SCOPED_TRACE(pontos);
    auto pdf = GenerateCupomPDFFromHTML(
        fmt::format("<p style=\"font: {}pt 'Liberation Mono'\">TEXTO DE PROVA 123 ÇÃO</p>", pontos), "58mm");
    ASSERT_TRUE(pdf) << pdf.error().Message();
    const Tipos t = LerTipos(*pdf);
    EXPECT_NEAR(t.menor, pontos, 0.02) << t.palavraMenor;
  }
}

// At 58 mm (48 mm printable), the smallest type of the drawn and of the browser-printed receipt
// is 7 pt, in Liberation Mono alone.
TEST(Danfce, SmallestTypeAt58mmIsSevenPoints) {
  // Brings two generators with different parameters under one signature, so the same checks run on
  // both.
  struct Renderizador {
    std::string nome;
    std::function<Result<std::string>(const std::string&)> pdf;
    bool navegador;
  };
  const std::vector<Renderizador> renderizadores = {
      {"desenhado", [](const std::string& xml) { return GenerateCupomPDF(xml, "58mm"); }, false},
      {"HTML", [](const std::string& xml) { return GerarDANFCePDF(xml, "58mm", {}); }, true},
  };
  const bool temNavegador = !FindWorkingBrowser().empty();
  for (const Renderizador& r : renderizadores) {
    SCOPED_TRACE(r.nome);
    // Passes over this renderer instead of skipping the test, so the drawn receipt is still
    // checked on a machine without a browser.
    if (r.navegador && !temNavegador) continue;
    for (const Nota& n : Notas()) {
      SCOPED_TRACE(n.nome);
      auto pdf = r.pdf(n.xml);
      ASSERT_TRUE(pdf) << pdf.error().Message();
      const Tipos t = LerTipos(*pdf);
      // The 0.01 allows for the rounding of the coordinates that pdftotext prints.
      EXPECT_GE(t.menor, 7.0 - 0.01) << t.palavraMenor;
      ASSERT_FALSE(t.fontes.empty());
      for (const std::string& f : t.fontes) EXPECT_NE(f.find("LiberationMono"), std::string::npos) << f;
    }
  }
}

TEST(Danfce, HtmlReceiptPrintsEveryFactOnOnePageAsTallAsItsContent) {
  if (FindWorkingBrowser().empty()) GTEST_SKIP() << "sem navegador";
  for (const Nota& n : Notas()) {
    SCOPED_TRACE(n.nome);
    auto pdf = GerarDANFCePDF(n.xml, "80mm", {});
    ASSERT_TRUE(pdf) << pdf.error().Message();
    Impresso i = LerPDF(*pdf);
    EXPECT_EQ(i.paginas, 1);
    Conferir(i, n, false);
  }
  EncerrarNavegadores();
}

// The printed times must be the ones written in the note. A renderer that converted them to the
// host's zone would print different hours under at least some of these three zones.
TEST(Danfce, DatesAreTheDocumentsOwnWhateverTheHostZone) {
  const Nota& n = Notas().front();
  const char* antes = std::getenv("TZ");
  // Copied before the first setenv, which may invalidate the pointer getenv returned.
  const std::string original = antes ? antes : "";
  for (const char* zona : {"UTC", "Asia/Tokyo", "America/Sao_Paulo"}) {
    SCOPED_TRACE(zona);
    setenv("TZ", zona, 1);
    tzset();
    auto pdf = GenerateCupomPDF(n.xml, "80mm");
    ASSERT_TRUE(pdf);
    const std::string texto = SemEspacos(LerPDF(*pdf).texto);
    EXPECT_NE(texto.find(SemEspacos("Emissão: 15/03/2024 10:30:00")), std::string::npos);
    EXPECT_NE(texto.find(SemEspacos("Data de autorização: 15/03/2024 10:31:02")), std::string::npos);
    const std::string escpos = SemEspacos(LerESCPOS(NFCeToESCPos(n.xml, 48).value()).texto);
    EXPECT_NE(escpos.find(SemEspacos("Emissão: 15/03/2024 10:30:00")), std::string::npos);
  }
  // A variable that was not set is removed again, since an empty TZ is not the same as none. The
  // last tzset makes the C library take up the restored zone for the tests that follow.
  if (antes) setenv("TZ", original.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace tucano::receipt
