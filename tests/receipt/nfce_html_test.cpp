// The HTML receipt: the template functions, the data model, the built-in template and user
// template files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "receipt/nfce_html.hpp"
#include "receipt/template/exec.hpp"
#include "receipt/template/parse.hpp"
#include "model/xml.hpp"
#include "support/nfce_note.hpp"

namespace tucano::receipt {
namespace {

namespace fs = std::filesystem;

// Runs one template text through parsing and execution, as a user's template would be, and returns
// the output. A failure at either step is recorded for the test and gives an empty string, so the
// remaining rows still run.
std::string Eval(const std::string& text) {
  auto set = tmpl::Parse("f", text, tmpl::FunctionNames(TemplateFunctions()));
  EXPECT_TRUE(set.has_value()) << set.error().Message();
  if (!set) return {};
  // Supplies a list, a nil and an integer, values the rows can't write as quoted text, for
  // isSlice, isString and trim.
  tmpl::Value data = tmpl::Value::Of(tmpl::Object{
      "Dados", {{"Lista", tmpl::Value::Of(tmpl::List{tmpl::Value::Text("a")})}, {"Nada", tmpl::Value{}}, {"Cinco", tmpl::Value::Int(5)}}, {}});
  auto out = tmpl::Execute(*set, "f", data, TemplateFunctions());
  EXPECT_TRUE(out.has_value()) << out.error().Message();
  return out ? *out : std::string();
}

// call is template source and want is the final output, after HTML escaping.
struct Case {
  std::string call, want;
};

TEST(TemplateFunctions, EveryFunction) {
  // The masks first strip punctuation, so masked input comes out the same and "12.345" gives
  // "12345". Currency rounds before grouping: 999.999 becomes 1.000,00. Dates are rearranged
  // without a calendar check, hence 15/13/2024. An unknown state code falls back to the national
  // address, whose "&" comes out escaped, and sum gives 0.00 when an argument is not a number.
  const std::vector<Case> cases = {
      {R"({{formatCNPJ "12345678000195"}})", "12.345.678/0001-95"},
      {R"({{formatCNPJ "12.345.678/0001-95"}})", "12.345.678/0001-95"},
      {R"({{formatCNPJ "12.345"}})", "12345"},
      {R"({{cnpjMask "AB345678000195"}})", "AB.345.678/0001-95"},
      {R"({{formatCPF "12345678909"}})", "123.456.789-09"},
      {R"({{cpfMask "123.456.789-09"}})", "123.456.789-09"},
      {R"({{formatCPF "1234"}})", "1234"},
      {R"({{formatCEP "80010000"}})", "80010-000"},
      {R"({{cepMask "80010-000"}})", "80010-000"},
      {R"({{formatCEP "800"}})", "800"},
      {R"({{formatPhone "4133334444"}})", "(41) 3333-4444"},
      {R"({{phoneMask "(41) 99999-8888"}})", "(41) 99999-8888"},
      {R"({{formatPhone "123"}})", "123"},
      {R"({{formatCurrency "1234.5"}})", "1.234,50"},
      {R"({{formatCurrency " 1234567.5 "}})", "1.234.567,50"},
      {R"({{formatCurrency "12,50"}})", "12,50"},
      {R"({{formatCurrency "abc"}})", "abc"},
      {R"({{formatCurrency "-123"}})", "-123,00"},
      {R"({{formatCurrency "-1234"}})", "-1.234,00"},
      {R"({{formatCurrency "0"}})", "0,00"},
      {R"({{formatCurrency "999.999"}})", "1.000,00"},
      {R"({{formatNumber "1.0000"}})", "1"},
      {R"({{formatNumber "0.125"}})", "0,125"},
      {R"({{formatNumber "2.5"}})", "2,5"},
      {R"({{formatNumber "3.0000"}})", "3"},
      {R"({{formatNumber "x1"}})", "x1"},
      {R"({{formatDateTime "2024-03-15T10:30:00-03:00"}})", "15/03/2024 10:30:00"},
      {R"({{formatDateTime "2024-03-15T10:30:00.123Z"}})", "15/03/2024 10:30:00"},
      {R"({{formatDateTime "2024-03-15T10:30:00-0300"}})", "15/03/2024 10:30:00"},
      {R"({{formatDateTime "2024-03-15T10:30:00"}})", "15/03/2024 10:30:00"},
      {R"({{formatDateTime "2024-13-15T10:30:00-03:00"}})", "15/13/2024 10:30:00"},
      {R"({{formatDateTime "15/03/2024"}})", "15/03/2024"},
      {R"({{formatChaveAcesso "NFe41240312345678000195650010000001231123456789"}})",
       "4124 0312 3456 7800 0195 6500 1000 0001 2311 2345 6789"},
      {R"({{formatChaveAcesso "41240312345678000195650010000001231123456789"}})",
       "4124 0312 3456 7800 0195 6500 1000 0001 2311 2345 6789"},
      {R"({{formatChaveAcesso "NFe123"}})", "123"},
      {R"({{getFormaPagamento "01"}})", "Dinheiro"},
      {R"({{getFormaPagamento "14"}})", "Duplicata Mercantil"},
      {R"({{getFormaPagamento "17"}})", "PIX"},
      {R"({{getFormaPagamento "90"}})", "Sem Pagamento"},
      {R"({{getFormaPagamento "77"}})", "Outros"},
      {R"({{getURLConsulta "41"}})", "http://www.fazenda.pr.gov.br/nfce"},
      {R"({{getURLConsulta "35"}})", "http://www.nfce.fazenda.sp.gov.br/nfce"},
      {R"({{getURLConsulta "99"}})",
       "https://www.nfe.fazenda.gov.br/portal/consultaRecaptcha.aspx?tipoConsulta=completa&amp;tipoConteudo=XbSeqxE8pl8="},
      {R"({{sum "1.5" "2.25"}})", "3.75"},
      {R"({{sum "1.5" "x"}})", "0.00"},
      {R"({{eq "a" "a"}} {{eq "a" "b"}})", "true false"},
      {R"({{ne "a" "a"}} {{ne "a" "b"}})", "false true"},
      {R"({{numNfce "123"}})", "000000123"},
      {R"({{numNfce " 7 "}})", "000000007"},
      {R"({{numNfce "12a"}})", "12a"},
      {R"(<p>{{safeHTML "<b>x</b>"}}</p>)", "<p><b>x</b></p>"},
      {R"({{isSlice .Lista}} {{isSlice "x"}} {{isSlice .Nada}})", "true false false"},
      {R"({{isString "x"}} {{isString .Cinco}} {{isString .Lista}})", "true false false"},
      {R"([{{trim "  a b  "}}][{{trim .Nada}}][{{trim .Cinco}}][{{trim .Lista}}])", "[a b][][5][[a]]"},
      {R"({{qrCodeDataURI ""}})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(Eval(c.call), c.want);
  }
  // The clock's value can't be known beforehand, so only its shape is compared.
  EXPECT_TRUE(std::regex_match(Eval("{{getCurrentDateTime}}"),
                               std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)")));
  // Placed inside an src attribute to show that the data URI passes through the escaping there;
  // only its beginning is compared.
  EXPECT_TRUE(Eval(R"(<img src="{{qrCodeDataURI "abc"}}">)").starts_with(R"(<img src="data:image/png;base64,iVBORw0KGgo)"));
  // A function added to or taken from the set fails here, a reminder to bring the table above up
  // to date.
  EXPECT_EQ(TemplateFunctions().size(), 24u);
}

// A sample that can't be parsed is recorded as a failure and replaced by an empty note, so the
// caller never dereferences a missing result.
model::NfeProc Proc(const test::NoteOptions& o = {}) {
  auto proc = model::FromXML<model::NfeProc>(test::SampleNote(o));
  EXPECT_TRUE(proc.has_value()) << proc.error().Message();
  return proc ? *proc : model::NfeProc{};
}

// An empty path selects the built-in template and an empty logo leaves the logo out.
std::string Html(const test::NoteOptions& o = {}, std::string_view path = "", std::string_view logo = "") {
  model::NfeProc proc = Proc(o);
  auto html = GenerateNFCeHTMLWithConfig(&proc, path, logo);
  EXPECT_TRUE(html.has_value()) << html.error().Message();
  return html ? *html : std::string();
}

// Label and value are searched for together with the markup between them, so an amount printed
// beside the wrong label fails. The sample adds up: 37.80 + 7.50 = 45.30, less 2.00 is 43.30, and
// 50.50 paid leaves 7.20.
TEST(NFCeHTML, DefaultTemplateShowsTheReceipt) {
  std::string html = Html();
  for (const char* want : {
           "<title>DANFE NFC-e</title>", "MERCEARIA BOA VISTA LTDA", "CNPJ: 12.345.678/0001-95",
           "RUA DAS FLORES, 123, CENTRO, CURITIBA, PR, CEP: 80010000", "I.E.: 9012345678",
           "DANFE NFC-e - Documento Auxiliar da Nota Fiscal de Consumidor Eletrônica",
           "EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL", "CAFE TORRADO 500G", "LEITE UHT 1L",
           "<span>Qtde. total de itens</span><span>2</span>", "<span>Valor total R$</span><span>45,30</span>",
           "<span>Descontos R$</span><span>2,00</span>", "<span>Valor a pagar R$</span><span>43,30</span>",
           "<span>Dinheiro</span><span>50,50</span>", "<span>PIX</span><span>0,00</span>",
           "<span>Troco R$</span><span>7,20</span>", "http://www.fazenda.pr.gov.br/nfce/consulta",
           "4124 0312 3456 7800 0195 6500 1000 0001 2311 2345 6789", "CONSUMIDOR NÃO IDENTIFICADO",
           "NFC-e nº 000000123 Série 001", "Emissão: 15/03/2024 10:30:00",
           "Protocolo de autorização: 141240000012345", "Data de autorização: 15/03/2024 10:30:05",
           "<img src=\"data:image/png;base64,", "Tributos Totais Incidentes (Lei Federal 12.741/2012): R$ 5,12",
           "2 UN x 18,90", "1,5 ", "OBRIGADO"}) {
    EXPECT_NE(html.find(want), std::string::npos) << want << "\n" << html;
  }
  // These parts depend on data the default sample lacks, such as a cancelled status, offline
  // emission, fuel details or a logo.
  for (const char* absent : {"NOTA CANCELADA", "EMITIDA EM CONTINGÊNCIA", "<script", "Bomba:", "class=\"logo\""})
    EXPECT_EQ(html.find(absent), std::string::npos) << absent;
}

// Each block starts from fresh options and changes only a few, so a difference in the output can
// be traced to them.
TEST(NFCeHTML, Variants) {
  test::NoteOptions cancelled;
  // Either of the status codes 135 and 101 has to bring up the cancellation notice.
  cancelled.cStat = "135";
  EXPECT_NE(Html(cancelled).find("NOTA CANCELADA"), std::string::npos);
  cancelled.cStat = "101";
  EXPECT_NE(Html(cancelled).find("NOTA CANCELADA"), std::string::npos);

  // The amounts are present but zero, and their lines must disappear rather than print 0,00.
  test::NoteOptions noChange;
  noChange.vTroco = "0.00";
  noChange.vDesc = "0.00";
  std::string html = Html(noChange);
  EXPECT_EQ(html.find("Troco R$"), std::string::npos);
  EXPECT_EQ(html.find("Descontos R$"), std::string::npos);

  // Combines two independent notices: tpEmis 9 brings in the contingency text, while tpAmb 1
  // removes the homologation text.
  test::NoteOptions contingency;
  contingency.tpEmis = "9";
  contingency.tpAmb = "1";
  html = Html(contingency);
  EXPECT_NE(html.find("EMITIDA EM CONTINGÊNCIA"), std::string::npos);
  EXPECT_EQ(html.find("HOMOLOGAÇÃO"), std::string::npos);

  test::NoteOptions mg;
  mg.uf = "MG";
  html = Html(mg);
  // The state alone is not enough for the pump section; the item must also have fuel data.
  EXPECT_EQ(html.find("Bomba:"), std::string::npos);
  // Pump, nozzle and tank have different numbers, and the XML lists them in another order than the
  // receipt does, so swapped fields would show in the text searched for below.
  mg.comb = "<comb><cProdANP>320102001</cProdANP><descANP>GASOLINA</descANP><UFCons>MG</UFCons>"
            "<encerrante><nBico>2</nBico><nBomba>1</nBomba><nTanque>3</nTanque><vEncIni>100.000</vEncIni>"
            "<vEncFin>110.000</vEncFin></encerrante></comb>";
  html = Html(mg);
  EXPECT_NE(html.find("Informações da Bomba de Combustível"), std::string::npos);
  EXPECT_NE(html.find("Bomba: 1 Bico: 2 Tanque: 3"), std::string::npos);
  EXPECT_NE(html.find("Início do contador: 100.000 Término do contador: 110.000"), std::string::npos);

  test::NoteOptions consumer;
  consumer.dest = "<dest><CPF>12345678909</CPF><xNome>MARIA</xNome><indIEDest>9</indIEDest></dest>";
  html = Html(consumer);
  EXPECT_NE(html.find("CONSUMIDOR CPF: 123.456.789-09"), std::string::npos);
  // Identifying the consumer has to replace the default text, not add to it.
  EXPECT_EQ(html.find("NÃO IDENTIFICADO"), std::string::npos);
  consumer.dest = "<dest><CNPJ>11222333000181</CNPJ><indIEDest>9</indIEDest></dest>";
  EXPECT_NE(Html(consumer).find("CONSUMIDOR CNPJ: 11.222.333/0001-81"), std::string::npos);

  // Without the supplement there is no QR content, and the receipt is still produced, just without
  // the image.
  test::NoteOptions noSupl;
  noSupl.withSupl = false;
  html = Html(noSupl);
  EXPECT_EQ(html.find("data:image/png"), std::string::npos);
}

// The link has to reach the src attribute unchanged. Escaping that rewrote the ":" or "=" of the
// data URI, or filtered its scheme, would make this fail.
TEST(NFCeHTML, LogoLinkIsPlacedAsGiven) {
  for (std::string logo : {"data:image/png;base64,iVBORw0KGgo=", "https://loja.example/logo.png", "/logotipo"}) {
    SCOPED_TRACE(logo);
    std::string html = Html({}, "", logo);
    EXPECT_NE(html.find("<img src=\"" + logo + "\""), std::string::npos);
  }
}

// Tag and attribute names of each HTML text (one line per start tag), from Python's own
// HTML parser; one run for all texts.
std::vector<std::string> Markup(const std::vector<std::string>& htmls) {
  // The process id in the name keeps test programs running at the same time out of each other's
  // files.
  fs::path dir = fs::temp_directory_path() / ("tucano-markup-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string files;
  // Files are named by index and passed in that order, so the result at position i belongs to
  // htmls[i].
  for (std::size_t i = 0; i < htmls.size(); ++i) {
    std::ofstream(dir / std::to_string(i)) << htmls[i];
    files += " " + (dir / std::to_string(i)).string();
  }
  // Only names are printed, not attribute values, so "onmouseover" inside a properly quoted title
  // is not reported while a real attribute of that name is. A zero byte closes each document's
  // list, since line breaks already separate the tags.
  std::string cmd = "python3 -c 'import sys, html.parser\n"
                    "class P(html.parser.HTMLParser):\n"
                    "  def handle_starttag(self, tag, attrs):\n"
                    "    print(tag, *[a for a, _ in attrs])\n"
                    "for f in sys.argv[1:]:\n"
                    "  P().feed(open(f, encoding=\"utf-8\").read()); print(\"\\x00\")' " + files;
  std::string out;
  // If the command can't be started, out stays empty and so does the result; the caller's size
  // check then fails.
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) out.append(buf, n);
    ::pclose(f);
  }
  fs::remove_all(dir);
  std::vector<std::string> parts;
  // print adds a line break after the zero byte, so the next document starts two positions further
  // on.
  for (std::size_t start = 0, nul; (nul = out.find('\0', start)) != std::string::npos; start = nul + 2)
    parts.push_back(out.substr(start, nul - start));
  return parts;
}

// Renders each awkward product name through both templates and checks the result twice: by
// searching the raw text and by looking at the tags and attributes a real HTML parser finds.
TEST(NFCeHTML, ProductNamesNeverBecomeMarkup) {
  // Puts the description in five places with different escaping needs: a quoted attribute, an
  // unquoted one, plain text, a link address and a script.
  const std::string userTemplate =
      "<html><body>{{range .ConfigImpressao.JsonNota.Itens}}<p title=\"{{.Descricao}}\" data-x={{.Descricao}}>"
      "{{.Descricao}}</p><a href=\"{{.Descricao}}\">x</a><script>var d = {{.Descricao}};</script>{{end}}</body></html>";
  fs::path dir = fs::temp_directory_path() / ("tucano-tmpl-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "nfce.html") << userTemplate;
  std::vector<std::string> htmls;
  // Each name is aimed at one or more of those places: closing a quote of either kind, adding an
  // attribute after a space, giving a script address or ending the script element.
  for (std::string name : {"<script>alert(1)</script>", "\" onmouseover=\"alert(1)", "' onmouseover='alert(1)",
                           "x onmouseover=alert(1)", "javascript:alert(1)", "</script><img src=x onerror=alert(1)>"}) {
    test::NoteOptions o;
    o.xProd1 = name;
    // The built-in template comes first and the user's second, so even positions in htmls belong
    // to the former. The checks on i % 2 below rely on this order.
    for (std::string path : {std::string(), (dir / "nfce.html").string()}) {
      SCOPED_TRACE(name + " " + path);
      htmls.push_back(Html(o, path));
      EXPECT_EQ(htmls.back().find("<script>alert"), std::string::npos);
      EXPECT_EQ(htmls.back().find("href=\"javascript"), std::string::npos);
    }
  }
  fs::remove_all(dir);
  std::vector<std::string> markup = Markup(htmls);
  // Makes sure there is one result for each document before the loop indexes them; it also fails
  // if Python did not run.
  ASSERT_EQ(markup.size(), htmls.size());
  for (std::size_t i = 0; i < markup.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(markup[i].find("onmouseover"), std::string::npos) << markup[i];
    EXPECT_EQ(markup[i].find("onerror"), std::string::npos) << markup[i];
    // The built-in template: no script and one image (the QR code); the user's: its own script
    // per item and no image.
    std::size_t scripts = 0, images = 0;
    std::istringstream lines(markup[i]);
    for (std::string line; std::getline(lines, line);) {
      scripts += line.starts_with("script");
      images += line.starts_with("img");
    }
    // The user's template has one script inside its loop and the sample note has two items, hence
    // 2. A larger count would mean that a product name had opened a script of its own.
    EXPECT_EQ(scripts, i % 2 == 0 ? 0u : 2u) << markup[i];
    EXPECT_EQ(images, i % 2 == 0 ? 1u : 0u) << markup[i];
  }
}

// Gives each test an empty directory for its template files and removes it afterwards, so a file
// left by one test can't affect the next.
class TemplateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tucano-tmplfile-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Returns the full path, ready for Generate. Writing the same name again replaces the file,
  // which the tests use to try several templates in turn.
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  // Uses the default sample note and no logo, so the outcome depends on the template file alone.
  Result<std::string> Generate(const std::string& path) {
    model::NfeProc proc = Proc();
    return GenerateNFCeHTMLWithConfig(&proc, path, "");
  }
  fs::path dir_;
};

// Mixes the prepared view of the note, such as Itens and its Valor, with the fields of the note's
// own model, such as Ide and Det, since a user's template may reach both.
constexpr const char* kUserTemplate =
    "<h1>{{.ConfigImpressao.JsonNota.Emitente.RazaoSocial}}</h1>"
    "<p>{{numNfce .ConfigImpressao.JsonNota.InfNFe.Ide.NNF}}</p>"
    "{{range .ConfigImpressao.JsonNota.Itens}}<li>{{.Prod.XProd}}={{.Valor}}</li>{{end}}"
    "<p>{{len .ConfigImpressao.JsonNota.InfNFe.Det}} {{.ConfigImpressao.QuantidadeItens}}</p>";

TEST_F(TemplateFile, UserFileWorks) {
  auto html = Generate(Write("nfce.html", kUserTemplate));
  ASSERT_TRUE(html.has_value()) << html.error().Message();
  // The whole output is compared. Values come out with a point, 37.80, because this template calls
  // no formatting function on them; numNfce does pad the number to nine digits.
  EXPECT_EQ(*html,
            "<h1>MERCEARIA BOA VISTA LTDA</h1><p>000000123</p><li>CAFE TORRADO 500G=37.80</li>"
            "<li>LEITE UHT 1L=7.50</li><p>2 2</p>");
}

// A parsed file is known by its base name, while execution asks for "nfce.html". Another file name
// therefore parses and then fails, unless a define inside the file supplies that name.
TEST_F(TemplateFile, OtherBaseNameFailsAtExecutionUnlessItDefinesTheTemplate) {
  auto html = Generate(Write("outro.html", kUserTemplate));
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error().Message(), "erro ao executar template: template \"nfce.html\" não definido");
  html = Generate(Write("meu.html", std::string("{{define \"nfce.html\"}}") + kUserTemplate + "{{end}}"));
  ASSERT_TRUE(html.has_value()) << html.error().Message();
  EXPECT_NE(html->find("000000123"), std::string::npos);
}

TEST_F(TemplateFile, MissingFieldNamesIt) {
  auto html = Generate(Write("nfce.html", "a\n{{.ConfigImpressao.JsonNota.Emitente.Apelido}}"));
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error().Message(), "erro ao executar template: nfce.html:2: campo \"Apelido\" não existe em EmitenteWrapper");
  html = Generate(Write("nfce.html", "{{.ConfigImpressao.JsonNota.InfNFe.Ide.Bogus}}"));
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error().Message(), "erro ao executar template: nfce.html:1: campo \"Bogus\" não existe em ide");
  // The sample note has no Cobr. Reading a field through an absent value is an error with its own
  // message, not an empty text.
  html = Generate(Write("nfce.html", "{{.ConfigImpressao.JsonNota.InfNFe.Cobr.Fat}}"));
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error().Message(), "erro ao executar template: nfce.html:1: campo \"Fat\" lido de um valor ausente");
}

TEST_F(TemplateFile, ReadAndParseFailures) {
  // A syntax error is reported under the same prefix as a reading error, followed by the template
  // name and line.
  std::string bad = Write("nfce.html", "{{if}}");
  auto html = Generate(bad);
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error().Message(), "erro ao ler template do arquivo " + bad + ": nfce.html:1: pipeline vazia");

  // A directory exists but can't serve as a template, so it gets a message different from the one
  // for a missing path.
  fs::create_directories(dir_ / "pasta");
  html = Generate((dir_ / "pasta").string());
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error().Message(), "erro ao ler template do arquivo " + (dir_ / "pasta").string() + ": " +
                                        (dir_ / "pasta").string() + " não é um arquivo regular");

  // One byte over the limit, the smallest size that has to be refused.
  std::string big = Write("grande.html", std::string(kMaxTemplateBytes + 1, 'x'));
  html = Generate(big);
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error().Message(), "erro ao ler template do arquivo " + big + ": " + big + " tem mais de 4194304 bytes");

  // Here the system's own error text ends the message, after the path.
  html = Generate((dir_ / "nao-existe.html").string());
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error().Message(), "erro ao ler template do arquivo " + (dir_ / "nao-existe.html").string() + ": stat(" +
                                        (dir_ / "nao-existe.html").string() + "): No such file or directory");
}

// A null pointer and a wrapper without a note inside give the same error instead of a crash.
TEST(NFCeHTML, InvalidNotes) {
  auto html = GenerateNFCeHTMLWithConfig(nullptr, "", "");
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error().Message(), "dados da NFC-e inválidos");
  model::NfeProc empty;
  html = GenerateNFCeHTMLWithConfig(&empty, "", "");
  ASSERT_FALSE(html.has_value());
  EXPECT_EQ(html.error().Message(), "dados da NFC-e inválidos");

  // A note without its issuer still prints the rest of the receipt.
  model::NfeProc noEmit = Proc();
  noEmit.NFe->InfNFe->Emit.reset();
  html = GenerateNFCeHTMLWithConfig(&noEmit, "", "");
  ASSERT_TRUE(html.has_value()) << html.error().Message();
  EXPECT_NE(html->find("Valor a pagar R$"), std::string::npos);
}

// Checks the object templates see as JsonNota, apart from any template. A null note gives Nil, and
// the protocol is passed separately because it lies outside the NFe.
TEST(NFCeHTML, JsonNotaConversion) {
  EXPECT_EQ(convertNFeToJsonNota(nullptr).kind, tmpl::Value::Kind::Nil);
  model::NfeProc proc = Proc();
  tmpl::Value nota = convertNFeToJsonNota(&*proc.NFe, &*proc.ProtNFe->InfProt);
  ASSERT_EQ(nota.kind, tmpl::Value::Kind::Object);
  // Finds a field by name and returns it as a template would print it. The marker for a missing
  // name keeps that case apart from a field that exists but is empty.
  auto field = [&](const std::string& name) {
    for (const auto& [k, v] : nota.object->fields)
      if (k == name) return tmpl::Print(v);
    return std::string("<ausente>");
  };
  // The key is stored without its "NFe" prefix, and the number and series below without padding;
  // the zeros in 000000123 are added when printing.
  EXPECT_EQ(field("Chave"), "41240312345678000195650010000001231123456789");
  EXPECT_EQ(field("Numero"), "123");
  EXPECT_EQ(field("Serie"), "1");
  EXPECT_EQ(field("DataEmissao"), "15/03/2024 10:30:00");
  EXPECT_EQ(field("TipoAmbiente"), "2");
  EXPECT_EQ(field("TipoEmissao"), "1");
  EXPECT_EQ(field("ProtocoloAutorizacao"), "141240000012345");
  EXPECT_EQ(field("DataAutorizacao"), "15/03/2024 10:30:05");
  EXPECT_EQ(field("ValorTroco"), "7.20");
  EXPECT_EQ(field("InformacoesComplementaresContribuinte"), "OBRIGADO");
  EXPECT_EQ(field("UrlChave"), "http://www.fazenda.pr.gov.br/nfce/consulta");
  // An object prints its values in field order without their names, so this also fixes the order:
  // total, discount, amount to pay and taxes.
  EXPECT_EQ(field("Total"), "{45.30 2.00 43.30 5.12}");
  EXPECT_EQ(field("Pagamentos"), "[{Dinheiro 50.50} {PIX 0.00}]");
}

}  // namespace
}  // namespace tucano::receipt
