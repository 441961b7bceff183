/*
 * Checks GenerateCupomPDF from the outside: a sample note is built and changed in memory, turned
 * into XML, rendered to PDF bytes, and the result is examined with command-line tools instead of
 * by parsing PDF structures. PdfNoDisco keeps the bytes in its own temporary directory for as long
 * as the object lives, and each query runs a tool on that file. Text checks go through Normalizar
 * and EmOrdem, while layout checks compare page sizes and word positions in points. The font test
 * is run in a second process, a copy of this executable placed in a directory with chosen font
 * files.
 */
#include "receipt/cupom_pdf.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "receipt/danfe_format.hpp"
#include "model/xml.hpp"
#include "support/notas.hpp"

namespace tucano::receipt {
namespace {

using testing::Executar;

// A PDF written to a temporary directory and read back with poppler-utils and zbarimg.
class PdfNoDisco {
 public:
  // The directory is made before the file is written, and a failed mkdtemp throws, so a
  // constructed object has a directory of its own.
  explicit PdfNoDisco(const std::string& pdf) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tucano-cupom-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the writable buffer of tmpl, which afterwards
    // holds the real path.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before an
    // outside tool opens the file.
    std::ofstream(dir_ / "cupom.pdf", std::ios::binary) << pdf;
  }
  ~PdfNoDisco() { std::filesystem::remove_all(dir_); }
  // Each object owns its directory and deletes it; a copy would remove the files while the other
  // object still needs them.
  PdfNoDisco(const PdfNoDisco&) = delete;
  PdfNoDisco& operator=(const PdfNoDisco&) = delete;

  std::string Arquivo() const { return (dir_ / "cupom.pdf").string(); }
  // Error output is merged in, so when pdfinfo can't read the file its message becomes the text,
  // the patterns below don't match, and the callers get -1.
  std::string Info() const { return Executar("pdfinfo " + Arquivo() + " 2>&1").Texto; }
  // Page count, width and height in points.
  int Paginas() const {
    std::smatch m;
    // The string needs a name because the match holds iterators into it; it must outlive the reads
    // of m[1].
    const std::string info = Info();
    return std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1]) : -1;
  }
  // Width first, then height. Without a match both are -1, which no expected paper width comes
  // near.
  std::pair<double, double> Tamanho() const {
    std::smatch m;
    const std::string info = Info();
    if (!std::regex_search(info, m, std::regex(R"(Page size:\s+([\d.]+) x ([\d.]+) pts)"))) return {-1, -1};
    return {std::stod(m[1]), std::stod(m[2])};
  }
  std::string Texto() const { return Executar("pdftotext -layout " + Arquivo() + " -").Texto; }
  // The QR code read by zbarimg from a 200 dpi rendering of the page ("" when none).
  std::string QRCode() const {
    const std::string png = (dir_ / "pagina").string();
    // With -singlefile the image is named exactly pagina.png, with no page number. A failed
    // rendering gives a marker text and not "", so it can't pass for a page without a QR code.
    if (Executar("pdftoppm -r 200 -png -singlefile " + Arquivo() + " " + png).Status != 0) return "<pdftoppm falhou>";
    auto s = Executar("zbarimg --raw -q " + png + ".png 2>/dev/null");
    // Only the last newline is dropped. A page with two codes therefore comes back as two lines
    // joined by one newline, which the contingency test relies on.
    if (s.Texto.ends_with('\n')) s.Texto.pop_back();
    return s.Texto;
  }
  // (yMin, yMax) in points from the top of the page of every word of the page, in order.
  std::vector<std::pair<std::string, std::pair<double, double>>> Palavras() const {
    // The -bbox output gives one word element per word with its coordinates. Only the two y values
    // and the text are captured here; the wrapping test has its own pattern for x.
    const std::string html = Executar("pdftotext -bbox " + Arquivo() + " -").Texto;
    std::vector<std::pair<std::string, std::pair<double, double>>> out;
    const std::regex word(R"re(<word xMin="[\d.]+" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it) {
      out.push_back({(*it)[3], {std::stod((*it)[1]), std::stod((*it)[2])}});
    }
    return out;
  }

 private:
  std::filesystem::path dir_;
};

// The text with every run of white space made one space.
std::string Normalizar(const std::string& s) { return std::regex_replace(s, std::regex(R"(\s+)"), " "); }

// Each piece appears, in this order, in the page's text.
void EmOrdem(const std::string& texto, const std::vector<std::string>& pecas) {
  // Only the page text is normalised, so the pieces themselves must be written with single spaces.
  // Column padding and line breaks then don't matter to the search.
  const std::string t = Normalizar(texto);
  std::size_t at = 0;
  for (const auto& p : pecas) {
    const auto achou = t.find(p, at);
    // A fatal assertion leaves this helper only, so the calling test goes on with its next check.
    ASSERT_NE(achou, std::string::npos) << "\"" << p << "\" ausente (ou fora de ordem) em:\n" << texto;
    // The search resumes after the piece just found, so a piece listed twice must also be printed
    // twice.
    at = achou + p.size();
  }
}

// Goes through the XML form, since GenerateCupomPDF takes XML text and not the model. An error
// becomes an exception, which ends the calling test as a failure with the message in it.
std::string Pdf(const model::NfeProc& proc, const std::string& papel = "80mm") {
  auto r = GenerateCupomPDF(model::ToXML(proc), papel);
  if (!r) throw std::runtime_error(r.error().Message());
  return *r;
}

// Built once, on first use, and shared by the tests through a const reference. A test that needs
// another value takes its own NfeProc first and changes that.
const model::NfeProc& Autorizada() {
  static const model::NfeProc proc = testing::Autorizada(testing::Assinar(testing::AmostraInfNFe()));
  return proc;
}

// Millimetres to points, at 72 points per 25.4 mm: 80 mm is about 226.77 points and 58 mm about
// 164.41.
constexpr double kLargura80 = 80 * 72 / 25.4;
constexpr double kLargura58 = 58 * 72 / 25.4;
constexpr double kMm = 72 / 25.4;

TEST(GenerateCupomPDF, AuthorisedNoteEveryLineAndQRCode) {
  const model::NfeProc& proc = Autorizada();
  PdfNoDisco pdf(Pdf(proc));
  EXPECT_EQ(pdf.Paginas(), 1);
  EXPECT_NEAR(pdf.Tamanho().first, kLargura80, 0.01);
  EXPECT_EQ(pdf.QRCode(), proc.NFe->InfNFeSupl->QrCode);
  // Without this, the comparison above would also hold if both sides were empty.
  EXPECT_FALSE(proc.NFe->InfNFeSupl->QrCode.empty());

  const std::string& id = proc.NFe->InfNFe->Id;
  // The pieces follow the order in which pdftotext reads the lines. A description that wraps has
  // its value on the first line, so the value lands in the middle of the name: "LEITE UHT", then
  // 32,94, then "INTEGRAL 1L". The amounts agree with each other: 37,80 + 32,94 + 11,18 = 81,92,
  // paid as 50,00 + 31,92.
  EmOrdem(pdf.Texto(), {
                           "MERCEARIA BOA VISTA LTDA",
                           "MERCEARIA BOA VISTA",
                           "CNPJ: 12.345.678/0001-95",
                           "RUA DAS FLORES, 123, CENTRO, CURITIBA, PR,",
                           "CEP: 80010000",
                           "FONE: (41) 3333-4444",
                           "I.E.: 9012345678",
                           "DANFE NFC-e - Documento Auxiliar da Nota Fiscal de Consumidor Eletrônica",
                           "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL",
                           "Código Descrição Vl Total",
                           "Qtde Un x Vl Unitário",
                           // a homologation note: the first item carries the authority's text
                           "7891000100103 NOTA FISCAL 37,80 EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL",
                           "2 UN x 18,90",
                           "7896005800010 LEITE UHT 32,94 INTEGRAL 1L",
                           "6 UN x 5,49",
                           "2000000000017 PAO FRANCES 11,18 KG",
                           "0,75 KG x 14,90",
                           "Qtde. total de itens 3",
                           "Valor total R$ 81,92",
                           "Valor a pagar R$ 81,92",
                           "FORMA PAGAMENTO VALOR PAGO R$",
                           "Dinheiro 50,00",
                           "Cartão de Crédito 31,92",
                           "Consulte pela chave de acesso em:",
                           proc.NFe->InfNFeSupl->UrlChave,
                           FormatChaveAcesso(id),
                           "CONSUMIDOR CPF: 123.456.789-09",
                           "NFC-e nº 000000123 Série 001",
                           "Emissão: 15/03/2024 10:30:00",
                           "Protocolo de autorização: 141240000012345",
                           "Data de autorização: 15/03/2024 10:31:02",
                           "Tributos Totais Incidentes (Lei Federal 12.741/2012): R$ 24,81",
                           "Trib. aprox. R$ 24,81 (30,28%) Fonte: IBPT. Obrigado pela preferencia!",
                       });
  const std::string texto = Normalizar(pdf.Texto());
  // This note has normal emission and no change, so neither line may appear.
  EXPECT_EQ(texto.find("CONTINGÊNCIA"), std::string::npos);
  EXPECT_EQ(texto.find("Troco"), std::string::npos);

  const std::string fontes = Executar("pdffonts " + pdf.Arquivo()).Texto;
  // The trailing space matters: it ends the name column, so the bold face "LiberationMono-Bold"
  // can't satisfy the check for the regular one.
  EXPECT_NE(fontes.find("LiberationMono "), std::string::npos) << fontes;
  EXPECT_NE(fontes.find("LiberationMono-Bold "), std::string::npos) << fontes;
  EXPECT_EQ(std::count(fontes.begin(), fontes.end(), '\n'), 4) << fontes;  // header, rule, two faces
  const std::string imagens = Executar("pdfimages -list " + pdf.Arquivo()).Texto;
  // The QR code is embedded as a one-bit mask of 512 by 512 pixels, whatever size it is drawn at.
  EXPECT_NE(imagens.find(" stencil   512   512 "), std::string::npos) << imagens;
}

TEST(GenerateCupomPDF, PaperWidth) {
  // Only the exact text "80mm" selects the wide roll. Empty, upper-case, unit-less or space-padded
  // values all give 58 mm and no error.
  const std::pair<const char*, double> cases[] = {
      {"80mm", kLargura80}, {"58mm", kLargura58}, {"", kLargura58}, {"80", kLargura58}, {"80MM", kLargura58},
      {" 80mm", kLargura58}};
  for (const auto& [papel, largura] : cases) {
    SCOPED_TRACE(papel);
    PdfNoDisco pdf(Pdf(Autorizada(), papel));
    EXPECT_EQ(pdf.Paginas(), 1);
    EXPECT_NEAR(pdf.Tamanho().first, largura, 0.01);
  }
  // On 58 mm the QR code still decodes.
  PdfNoDisco estreito(Pdf(Autorizada(), "58mm"));
  EXPECT_EQ(estreito.QRCode(), Autorizada().NFe->InfNFeSupl->QrCode);
}

TEST(GenerateCupomPDF, PageFitsItsContent) {
  const model::NfeProc um = testing::Autorizada(testing::Assinar(testing::AmostraComItens(1)));
  const model::NfeProc cem = testing::Autorizada(testing::Assinar(testing::AmostraComItens(100)));
  PdfNoDisco a(Pdf(um)), b(Pdf(cem));
  EXPECT_EQ(a.Paginas(), 1);
  EXPECT_EQ(b.Paginas(), 1);
  const double ha = a.Tamanho().second, hb = b.Tamanho().second;
  // Each item is the same two lines (name at 8 pt, detail at 7 pt; line height 2320/2048 of the
  // size) and their gaps (0.75 and 1.5), so the page grows by 99 times one item.
  const double porItem = (hb - ha) / 99;
  EXPECT_NEAR(porItem, (8 + 7) * 2320.0 / 2048 + 2.25 * kMm, 0.01);
  EXPECT_EQ(b.QRCode(), cem.NFe->InfNFeSupl->QrCode);
  // The first item of a homologation note carries the authority's text.
  EmOrdem(b.Texto(), {"7891000100001 NOTA FISCAL ", "7891000100002 PRODUTO 2 ", "PRODUTO 99 ", "PRODUTO 100 ",
                      "Qtde. total de itens 100", "(Lei Federal 12.741/2012)"});

  // Both lengths are checked, so the margins must hold for a short page as well as a long one. In
  // points, the first word starts between 27.85 and 31.35 from the top, and the last ends between
  // 60.44 and 63.94 from the bottom.
  for (const PdfNoDisco* pdf : {&a, &b}) {
    const auto palavras = pdf->Palavras();
    ASSERT_FALSE(palavras.empty());
    const double h = pdf->Tamanho().second;
    // The first line's box starts 10 below the top edge: its glyphs sit within the box.
    EXPECT_GE(palavras.front().second.first, 10 * kMm - 0.5);
    EXPECT_LT(palavras.front().second.first, 10 * kMm + 3);
    // The last line ends 20 (plus its gap of 1.5) above the bottom edge.
    EXPECT_LE(palavras.back().second.second, h - 21.5 * kMm + 0.5);
    EXPECT_GT(palavras.back().second.second, h - 21.5 * kMm - 3);
  }
}

TEST(GenerateCupomPDF, ContingencyNoteWithoutProtocol) {
  std::string inf = testing::AmostraInfNFe();
  // The emission type is changed in the text before Assinar runs, so the note is signed as a
  // contingency one. 18 is the length of the element being replaced.
  inf.replace(inf.find("<tpEmis>1</tpEmis>"), 18, "<tpEmis>9</tpEmis>");
  const model::NFe nfe = testing::Assinar(inf);
  auto r = GenerateCupomPDF(model::ToXML(nfe), "80mm");  // a bare NFe
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  PdfNoDisco pdf(*r);
  EmOrdem(pdf.Texto(), {"EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL", "EMITIDA EM CONTINGÊNCIA",
                        "Pendente de autorização", "Código"});
  EXPECT_EQ(pdf.Texto().find("Protocolo"), std::string::npos);
  // Two copies on the roll, each with its QR code: the consumer's and the establishment's.
  EmOrdem(pdf.Texto(), {"Via do consumidor", "Tributos Totais", "Via do estabelecimento", "Tributos Totais"});
  EXPECT_EQ(pdf.QRCode(), nfe.InfNFeSupl->QrCode + "\n" + nfe.InfNFeSupl->QrCode);

  // With a protocol the pending line goes away.
  PdfNoDisco autorizada(Pdf(testing::Autorizada(nfe)));
  EXPECT_NE(autorizada.Texto().find("EMITIDA EM CONTINGÊNCIA"), std::string::npos);
  EXPECT_EQ(autorizada.Texto().find("Pendente"), std::string::npos);
}

TEST(GenerateCupomPDF, OptionalLines) {
  // One change to the sample and its effect: texts that must be on the receipt and texts that must
  // not. The change is a plain function pointer, so its lambdas can't capture anything.
  struct Caso {
    const char* nome;
    void (*mudar)(model::NfeProc&);
    std::vector<std::string> presentes;
    std::vector<std::string> ausentes;
  };
  // Some rules these cases pin down: zero change is hidden whether written with a point or a
  // comma, while "5" prints as 5,00; a trade name equal to the legal name is printed once; the
  // item's VItem is not what is shown, so 37,80 stays when it is set to 36.5; a missing tax total
  // prints as 0,00; markup in a product name is printed literally. The marked-up name is checked
  // in two pieces because the item's value can fall between them.
  const Caso cases[] = {
      {"troco 0.00", [](model::NfeProc& p) { p.NFe->InfNFe->Pag->VTroco = "0.00"; }, {}, {"Troco"}},
      {"troco 0,00", [](model::NfeProc& p) { p.NFe->InfNFe->Pag->VTroco = "0,00"; }, {}, {"Troco"}},
      {"troco 5", [](model::NfeProc& p) { p.NFe->InfNFe->Pag->VTroco = "5"; }, {"Troco R$ 5,00"}, {}},
      {"tPag 16 e 20",
       [](model::NfeProc& p) {
         p.NFe->InfNFe->Pag->DetPag[0].TPag = "16";
         p.NFe->InfNFe->Pag->DetPag[1].TPag = "20";
       },
       {"Depósito Bancário 50,00 Outros 31,92"},
       {"Dinheiro"}},
      {"tPag 17", [](model::NfeProc& p) { p.NFe->InfNFe->Pag->DetPag[0].TPag = "17"; }, {"PIX 50,00"}, {}},
      {"xFant igual", [](model::NfeProc& p) { p.NFe->InfNFe->Emit->XFant = p.NFe->InfNFe->Emit->XNome; },
       {"MERCEARIA BOA VISTA LTDA CNPJ:"}, {}},
      {"sem xNome", [](model::NfeProc& p) { p.NFe->InfNFe->Emit->XNome.clear(); },
       {"MERCEARIA BOA VISTA CNPJ:"}, {"LTDA"}},
      {"sem IE", [](model::NfeProc& p) { p.NFe->InfNFe->Emit->IE.reset(); }, {}, {"I.E."}},
      {"sem fone", [](model::NfeProc& p) { p.NFe->InfNFe->Emit->EnderEmit->Fone.clear(); }, {}, {"FONE"}},
      {"dest CNPJ",
       [](model::NfeProc& p) {
         p.NFe->InfNFe->Dest->CPF.clear();
         p.NFe->InfNFe->Dest->CNPJ = "11222333000181";
       },
       {"CNPJ: 11.222.333/0001-81"}, {"CPF:"}},
      {"sem dest", [](model::NfeProc& p) { p.NFe->InfNFe->Dest.reset(); }, {"CONSUMIDOR NÃO IDENTIFICADO"}, {"CPF:"}},
      {"produção", [](model::NfeProc& p) { p.NFe->InfNFe->Ide->TpAmb = "1"; }, {}, {"HOMOLOGAÇÃO"}},
      {"vItem", [](model::NfeProc& p) { p.NFe->InfNFe->Det[0].VItem = "36.5"; }, {"37,80"}, {"36,50"}},
      {"sem vTotTrib", [](model::NfeProc& p) { p.NFe->InfNFe->Total->ICMSTot->VTotTrib.clear(); },
       {"(Lei Federal 12.741/2012): R$ 0,00"}, {}},
      {"sem total", [](model::NfeProc& p) { p.NFe->InfNFe->Total.reset(); },
       {"FORMA PAGAMENTO", "(Lei Federal 12.741/2012): R$ 0,00"}, {"Valor total", "Valor a pagar"}},
      {"sem emit", [](model::NfeProc& p) { p.NFe->InfNFe->Emit.reset(); }, {"Documento Auxiliar"},
       {"MERCEARIA", "CNPJ: 12"}},
      {"sem pag", [](model::NfeProc& p) { p.NFe->InfNFe->Pag.reset(); }, {"FORMA PAGAMENTO VALOR PAGO R$"},
       {"Dinheiro"}},
      {"Id curto", [](model::NfeProc& p) { p.NFe->InfNFe->Id = "NFe1234"; }, {"em: "}, {"4124 0312"}},
      {"xProd com marcação", [](model::NfeProc& p) { p.NFe->InfNFe->Det[0].Prod->XProd = "<b>&amp; \"x\"</b>"; },
       {"<b>&amp;", "\"x\"</b>"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    // A fresh NfeProc for each case, so that changes don't add up from one case to the next.
    model::NfeProc proc = Autorizada();
    c.mudar(proc);
    PdfNoDisco pdf(Pdf(proc));
    EXPECT_EQ(pdf.Paginas(), 1);
    const std::string texto = Normalizar(pdf.Texto());
    for (const auto& p : c.presentes) EXPECT_NE(texto.find(p), std::string::npos) << p << "\n" << texto;
    for (const auto& a : c.ausentes) EXPECT_EQ(texto.find(a), std::string::npos) << a << "\n" << texto;
  }
}

TEST(GenerateCupomPDF, PaymentNames) {
  model::NfeProc proc = Autorizada();
  // Codes outside the known set, here "20" and the unpadded "1", fall back to "Outros", the same
  // name as "99".
  const std::pair<const char*, const char*> formas[] = {
      {"01", "Dinheiro"},      {"02", "Cheque"},           {"03", "Cartão de Crédito"}, {"04", "Cartão de Débito"},
      {"05", "Crédito Loja"},  {"10", "Vale Alimentação"}, {"11", "Vale Refeição"},     {"12", "Vale Presente"},
      {"13", "Vale Combustível"}, {"15", "Boleto Bancário"}, {"17", "PIX"},             {"99", "Outros"},
      {"14", "Duplicata Mercantil"}, {"16", "Depósito Bancário"}, {"90", "Sem Pagamento"}, {"20", "Outros"},
      {"1", "Outros"}};
  auto& pags = proc.NFe->InfNFe->Pag->DetPag;
  pags.clear();
  std::vector<std::string> linhas;
  // Each payment gets its own amount, from 1,01 for the first to 1,17 for the last. A name printed
  // beside the wrong code is then noticed, even among the three lines named "Outros".
  int centavos = 101;
  for (const auto& [codigo, nome] : formas) {
    model::DetPag d;
    d.TPag = codigo;
    // The XML takes a decimal point and the receipt prints a comma, hence two formats of the same
    // number.
    d.VPag = fmt::format("{}.{:02}", centavos / 100, centavos % 100);
    linhas.push_back(fmt::format("{} {},{:02}", nome, centavos / 100, centavos % 100));
    ++centavos;
    pags.push_back(d);
  }
  // The temporary object, and with it the directory, lives until the whole call ends, so the file
  // is still there while Texto reads it.
  EmOrdem(PdfNoDisco(Pdf(proc)).Texto(), linhas);
}

TEST(GenerateCupomPDF, WithoutSupplementNoQRCode) {
  model::NfeProc proc = Autorizada();
  // Kept before the supplement is removed, since the url is part of it.
  const std::string url = proc.NFe->InfNFeSupl->UrlChave;
  proc.NFe->InfNFeSupl.reset();
  PdfNoDisco sem(Pdf(proc));
  PdfNoDisco com(Pdf(Autorizada()));
  EXPECT_EQ(sem.QRCode(), "");
  const std::string imagens = Executar("pdfimages -list " + sem.Arquivo()).Texto;
  EXPECT_EQ(std::count(imagens.begin(), imagens.end(), '\n'), 2) << imagens;  // the header only
  EXPECT_EQ(Normalizar(sem.Texto()).find(url), std::string::npos);
  // The QR square (0.8 of the content width) and its 3 below, and the url line, are gone.
  const double diferenca = com.Tamanho().second - sem.Tamanho().second;
  // The content is 74 mm wide on 80 mm paper, so the square is 59.2 mm and with its gap 62.2 mm,
  // about 176.3 points. The upper bound leaves 6 mm more for the url line.
  EXPECT_GT(diferenca, (0.8 * 74 + 3) * kMm);
  EXPECT_LT(diferenca, (0.8 * 74 + 3 + 6) * kMm);
}

TEST(GenerateCupomPDF, QRCodeTooLongIsLeftOut) {
  model::NfeProc proc = Autorizada();
  // 4011 characters. The lower-case letters force byte mode, where the largest QR code holds 2953
  // bytes, so no version can encode this. The receipt must still be produced, just without the
  // image.
  proc.NFe->InfNFeSupl->QrCode = "https://x/?" + std::string(4000, 'a');
  const auto r = GenerateCupomPDF(model::ToXML(proc), "80mm");
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  PdfNoDisco pdf(*r);
  EXPECT_EQ(pdf.Paginas(), 1);
  const std::string imagens = Executar("pdfimages -list " + pdf.Arquivo()).Texto;
  EXPECT_EQ(std::count(imagens.begin(), imagens.end(), '\n'), 2) << imagens;
  EmOrdem(pdf.Texto(), {"Protocolo de autorização:", "Tributos Totais Incidentes"});
}

TEST(GenerateCupomPDF, LongDescriptionWrapsInsideItsColumn) {
  model::NfeProc proc = Autorizada();
  PdfNoDisco curto(Pdf(proc));
  proc.NFe->InfNFe->Det[2].Prod->XProd =
      "PAO FRANCES TIPO EXPORTACAO ASSADO NA HORA COM FARINHA ESPECIAL E FERMENTACAO NATURAL DE LONGA DURACAO";
  // The code has no spaces, so wrapping at spaces alone can't fit it: the run of X's has to be
  // broken inside the word.
  proc.NFe->InfNFe->Det[2].Prod->CProd = "SEM-ESPACOS-" + std::string(60, 'X');
  PdfNoDisco longo(Pdf(proc));
  // More than 12 mm, about 34 points. Lines at 8 pt are 9.06 points high, so three extra lines
  // (27.2) would fall short and four (36.25) pass.
  EXPECT_GT(longo.Tamanho().second, curto.Tamanho().second + 4 * 3 * kMm);
  // Nothing runs past the left column: every word ends before 62 % of the content width
  // except the right column's values.
  EmOrdem(longo.Texto(), {"SEM-ESPACOS- 11,18 XXXXXXXXXXXXXXXXXXXX", "PAO FRANCES TIPO", "LONGA DURACAO", "0,75 KG x 14,90"});
  const std::string bbox = Executar("pdftotext -bbox " + longo.Arquivo() + " -").Texto;
  const std::regex word(R"re(<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(bbox.begin(), bbox.end(), word); it != std::sregex_iterator(); ++it) {
    const std::string w = (*it)[3];
    // Only the pieces of the X run and these two words of the description are measured; other
    // words, such as the right column's values, may lie further right.
    if (w.find("XXX") == std::string::npos && w != "DURACAO" && w != "HORA") continue;
    // The left margin of 3 mm plus 62 % of 74 mm is 48.88 mm, about 138.56 points, with half a
    // point of tolerance.
    EXPECT_LE(std::stod((*it)[2]), (3 + 0.62 * 74) * kMm + 0.5) << w;
  }
}

TEST(GenerateCupomPDF, Errors) {
  // Empty input has its own message and doesn't reach the decoding error tested next.
  EXPECT_EQ(GenerateCupomPDF("", "80mm").error().Message(), "empty XML data");
  const auto lixo = GenerateCupomPDF("isto não é XML", "80mm");
  ASSERT_FALSE(lixo.has_value());
  EXPECT_TRUE(lixo.error().Message().starts_with("Erro ao decodificar XML: ")) << lixo.error().Message();
  // The decoding error keeps the underlying error as its cause, besides quoting it after the
  // prefix.
  EXPECT_NE(lixo.error().Cause(), nullptr);
  // Well-formed XML with the right root but no infNFe: decoding succeeds and the check for
  // required data reports it.
  EXPECT_EQ(GenerateCupomPDF("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"></NFe>", "80mm").error().Message(),
            "XML inválido: faltam dados obrigatórios (InfNFe)");
  // An nfeProc without NFe is then read as an NFe, which it is not.
  const auto semNFe = GenerateCupomPDF("<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\"><protNFe/></nfeProc>", "80mm");
  ASSERT_FALSE(semNFe.has_value());
  EXPECT_TRUE(semNFe.error().Message().starts_with("Erro ao decodificar XML: ")) << semNFe.error().Message();
}

// Run by FontsComeFromBesideTheExecutable in a copy of this program: the receipt fails with
// the message given in the environment.
TEST(GenerateCupomPDF, FontErrorInACopy) {
  const char* esperado = std::getenv("TUCANO_ERRO_FONTE");
  // In an ordinary run the variable is unset and the test is skipped; only the copy gets an
  // expected message.
  if (esperado == nullptr) GTEST_SKIP() << "só na cópia do programa";
  // The smallest note that gets past the XML and required-data checks, so that the failure comes
  // from loading the fonts.
  const auto r = GenerateCupomPDF("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe1\"/></NFe>", "80mm");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), esperado);
}

TEST(GenerateCupomPDF, FontsComeFromBesideTheExecutable) {
  namespace fs = std::filesystem;
  const fs::path fontes = fs::path(TUCANO_BINARY_DIR) / "fonts";
  // Which font files the copy finds beside it. In erro, {} stands for the temporary directory,
  // known only when the case runs.
  struct Caso {
    const char* nome;
    bool regular, bold, regularInvalida;
    std::string erro;
  };
  // The regular face is loaded first: with both missing, the error names the regular one. A file
  // that exists but isn't a font gives the same message as a missing one.
  const Caso cases[] = {
      {"sem fontes", false, false, false, "error loading regular font: {}/fonts/LiberationMono-Regular.ttf: arquivo de fonte ausente ou inválido"},
      {"sem negrito", true, false, false, "error loading bold font: {}/fonts/LiberationMono-Bold.ttf: arquivo de fonte ausente ou inválido"},
      {"regular inválida", false, true, true, "error loading regular font: {}/fonts/LiberationMono-Regular.ttf: arquivo de fonte ausente ou inválido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    std::string tmpl = (fs::temp_directory_path() / "tucano-fontes-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    fs::create_directory(dir / "fonts");
    // Copies the running program itself, not the link, so the copy's own location is the temporary
    // directory and the build's fonts are not beside it.
    fs::copy_file("/proc/self/exe", dir / "copia");
    fs::permissions(dir / "copia", fs::perms::owner_all);
    if (c.regular) fs::copy_file(fontes / "LiberationMono-Regular.ttf", dir / "fonts/LiberationMono-Regular.ttf");
    if (c.bold) fs::copy_file(fontes / "LiberationMono-Bold.ttf", dir / "fonts/LiberationMono-Bold.ttf");
    // Meant for cases where the real regular font was not copied, as it would overwrite that file.
    if (c.regularInvalida) std::ofstream(dir / "fonts/LiberationMono-Regular.ttf") << "não é uma fonte";
    // The pattern comes from the table at run time, so fmt can't check it while compiling and
    // needs fmt::runtime.
    const std::string erro = fmt::format(fmt::runtime(c.erro), dir.string());
    const auto s = Executar("cd " + dir.string() + " && TUCANO_ERRO_FONTE='" + erro +
                            "' ./copia --gtest_filter=GenerateCupomPDF.FontErrorInACopy 2>&1");
    EXPECT_EQ(s.Status, 0) << s.Texto;
    // Exit status 0 isn't enough: a skipped test, or a filter that matches nothing, also exits
    // with 0 but reports no passed test.
    EXPECT_NE(s.Texto.find("[  PASSED  ] 1 test"), std::string::npos) << s.Texto;
    fs::remove_all(dir);
  }
}

TEST(GenerateCupomPDF, ConcurrentCallsGiveTheSameReceipt) {
  const std::string xml = model::ToXML(Autorizada());
  const std::string esperado = PdfNoDisco(*GenerateCupomPDF(xml, "80mm")).Texto();
  // Sized before the threads start, so the vector never reallocates and each thread writes only
  // its own element, without a lock.
  std::vector<std::string> pdfs(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < pdfs.size(); ++i) {
    // The index is captured by value, because the loop changes i while the threads run. The rest
    // is shared by reference and outlives the join.
    threads.emplace_back([&, i] {
      auto r = GenerateCupomPDF(xml, "80mm");
      // A failure leaves the string empty, and the main thread reports it after the join.
      if (r) pdfs[i] = std::move(*r);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& pdf : pdfs) {
    ASSERT_FALSE(pdf.empty());
    // Compares the extracted text, so differences between the PDF files that don't show in the
    // text are not noticed.
    EXPECT_EQ(PdfNoDisco(pdf).Texto(), esperado);
  }
}

}  // namespace
}  // namespace tucano::receipt
