// The receipt endpoints of the real binary: POST /pdf, /printcupom, /escpos and /print, and the
// stored documents GET /pdf/:chave and GET /xml-destinatario/:chave. PDFs are read back with
// pdfinfo and pdftotext, QR codes with zbarimg; printing goes through a private CUPS scheduler.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "function/access_key.hpp"
#include "support/cups.hpp"
#include "support/nfce_note.hpp"
#include "support/proc.hpp"
#include "support/server.hpp"

namespace tucano::views::api {
namespace {

namespace fs = std::filesystem;
using tucano::test::Shell;
using tucano::test::Slurp;
using tucano::test::TempDir;
using tucano::test::TucanoServer;
using tucano::test::WriteText;

const std::string kChave = "41240312345678000195650010000001231123456789";  // the sample note's
const std::string kCNPJ = "12345678000195";
const std::string kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string Erro(const httplib::Result& res) {
  auto j = nlohmann::json::parse(res->body, nullptr, false);
  return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : "<" + res->body + ">";
}

// What a PDF shows: pdfinfo, pdftotext -layout and the QR code of its first page.
struct Lido {
  std::string info, texto, qr;
};
Lido LerPDF(const std::string& pdf) {
  TempDir d;
  const fs::path f = d.Path() / "a.pdf";
  WriteText(f, pdf);
  Lido l;
  l.info = Shell("pdfinfo " + f.string() + " 2>&1").out;
  l.texto = Shell("pdftotext -layout " + f.string() + " - 2>&1").out;
  Shell("pdftoppm -r 300 -png -f 1 -l 1 " + f.string() + " " + (d.Path() / "p").string());
  l.qr = Shell("zbarimg -q --raw " + (d.Path() / "p-1.png").string() + " 2>/dev/null").out;
  if (!l.qr.empty() && l.qr.back() == '\n') l.qr.pop_back();
  return l;
}

// The value of a pdfinfo field ("Pages", "Page size"), without the padding.
std::string Campo(const std::string& info, const std::string& nome) {
  auto at = info.find(nome + ":");
  if (at == std::string::npos) return {};
  auto ini = info.find_first_not_of(' ', at + nome.size() + 1);
  return info.substr(ini, info.find('\n', ini) - ini);
}

// A key with the alphanumeric CNPJ 12ABC345000199 and its check digit.
std::string ChaveAlfanumerica() {
  const std::string corpo = "412403" + std::string("12ABC345000199") + "650010000001231123456789";
  return corpo.substr(0, 43) + function::DigVerificador(corpo.substr(0, 43), 9).value();
}

// The drawn receipt's fonts live beside the executable: the installation links them.
TucanoServer::Prepare ComFontes(const std::function<void(const fs::path&)>& mais = {}) {
  return [mais](const fs::path& dir) {
    fs::create_directory_symlink(fs::path(TUCANO_EXE).parent_path() / "fonts", dir / "fonts");
    if (mais) mais(dir);
  };
}

class Recibo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new TucanoServer(ComFontes());
  }
  static void TearDownTestSuite() {
    delete server_;
  }
  httplib::Client C() const { return server_->Client(); }
  const fs::path& Dir() const { return server_->Dir(); }

  static TucanoServer* server_;
};
TucanoServer* Recibo::server_ = nullptr;

// POST /pdf answers the drawn receipt and keeps it nowhere: no certificate needed, nothing
// written into the working directory.
TEST_F(Recibo, PostPdfAnswersTheReceiptAndStoresNothing) {
  test::NoteOptions o;
  for (const auto& [largura, pagina] : std::vector<std::pair<std::string, std::string>>{
           {"", "226.772 x "}, {"80mm", "226.772 x "}, {"58mm", "164.409 x "}, {"58", "164.409 x "}}) {
    SCOPED_TRACE(largura);
    httplib::Headers h;
    if (!largura.empty()) h.emplace("paperWidth", largura);
    auto res = C().Post("/pdf", h, test::SampleNote(o), "application/xml");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"" + kChave + "-nfce.pdf\"");
    Lido l = LerPDF(res->body);
    EXPECT_EQ(Campo(l.info, "Pages"), "1") << l.info;
    EXPECT_TRUE(Campo(l.info, "Page size").starts_with(pagina)) << l.info;
    EXPECT_NE(l.texto.find("MERCEARIA BOA VISTA LTDA"), std::string::npos) << l.texto;
    EXPECT_NE(l.texto.find("4124 0312 3456 7800 0195 6500 1000"), std::string::npos) << l.texto;
    EXPECT_EQ(l.qr, o.qrCode);
  }
  EXPECT_FALSE(fs::exists(Dir() / "danfce"));
  EXPECT_EQ(server_->Stdout().find("PDF salvo em"), std::string::npos);
}

// The note's Id names the attachment only when it is "NFe" + a valid key.
TEST_F(Recibo, PostPdfNamesTheAttachmentOnlyFromAValidId) {
  const std::string nota = test::SampleNote();
  for (std::string id : {"NFe41240312345678000195650010000001231123456788", "../../../../tmp/x",
                                "41240312345678000195650010000001231123456789"}) {
    SCOPED_TRACE(id);
    std::string outra = nota;
    outra.replace(outra.find("NFe" + kChave), 3 + kChave.size(), id);
    auto res = C().Post("/pdf", outra, "application/xml");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"nfce-cupom-nfce.pdf\"");
  }
  EXPECT_FALSE(fs::exists(Dir() / "danfce"));
  EXPECT_FALSE(fs::exists("/tmp/x-nfce.pdf"));
}

TEST_F(Recibo, PostPdfErrors) {
  struct Caso {
    std::string nome;
    httplib::Headers headers;
    std::string corpo;
    int status;
    std::string erro;
  };
  for (const Caso& c : std::vector<Caso>{
           {"largura desconhecida", {{"paperWidth", "110mm"}}, test::SampleNote(), 400,
            "paperWidth inválido: \"110mm\" (use 58mm ou 80mm)"},
           {"corpo vazio", {}, "", 500, "Erro ao gerar PDF: empty XML data"},
           {"sem infNFe", {}, "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"></NFe>", 500,
            "Erro ao gerar PDF: XML inválido: faltam dados obrigatórios (InfNFe)"},
       }) {
    SCOPED_TRACE(c.nome);
    auto res = C().Post("/pdf", c.headers, c.corpo, "application/xml");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(Erro(res), c.erro);
  }
}

TEST_F(Recibo, StoredDocumentsAreServedByKey) {
  const std::string pdf = "%PDF-1.4 guardado";
  const std::string xml = test::SampleNote();
  WriteText(Dir() / "danfce" / kCNPJ / (kChave + "-nfce.pdf"), pdf);
  WriteText(Dir() / "XmlDestinatario" / kCNPJ / (kChave + "-nfce.xml"), xml);

  auto res = C().Get("/pdf/" + kChave + "?cnpj=" + kCNPJ);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->body, pdf);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/pdf");
  EXPECT_EQ(res->get_header_value("Content-Disposition"), "inline; filename=" + kChave + "-nfce.pdf");
  EXPECT_NE(server_->Stderr().find("DiretorioImpressao não configurado, usando padrão: ./danfce"), std::string::npos);

  res = C().Get("/xml-destinatario/" + kChave + "?cnpj=" + kCNPJ);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->body, kDeclaracao + xml);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/xml; charset=UTF-8");
  EXPECT_EQ(res->get_header_value("Content-Disposition"), "inline; filename=" + kChave + "-nfce.xml");

  // Without ?cnpj= the root and the CNPJ come from the request's configuration.
  TempDir outra;
  const std::string chave = ChaveAlfanumerica();
  WriteText(outra.Path() / "12ABC345000199" / (chave + "-nfce.pdf"), "%PDF alfanumerico");
  const nlohmann::json cfg = {{"NFE", {{"CNPJ", "12ABC345000199"}, {"DiretorioImpressao", outra.Path().string()}}}};
  res = C().Get("/pdf/" + chave, {{"config", cfg.dump()}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(res->body, "%PDF alfanumerico");
}

TEST_F(Recibo, StoredDocumentErrors) {
  const std::string chave43 = kChave.substr(0, 43);
  std::string semPDF = "4124031234567800019565001000000123112345670";  // valid, nothing stored
  semPDF += function::DigVerificador(semPDF, 9).value();
  ASSERT_TRUE(function::ChaveNFeValida(semPDF));
  fs::create_directories(Dir() / "danfce" / kCNPJ / (ChaveAlfanumerica() + "-nfce.pdf"));  // a directory
  const nlohmann::json semRaiz = {{"NFE", {{"CNPJ", kCNPJ}}}};
  const nlohmann::json cnpjRuim = {{"NFE", {{"CNPJ", "../../../../et"}, {"DiretorioXmlDestinatario", "/tmp"}}}};
  struct Caso {
    std::string caminho;
    httplib::Headers headers;
    int status;
    std::string erro;
  };
  for (const Caso& c : std::vector<Caso>{
           {"/pdf/" + chave43 + "?cnpj=" + kCNPJ, {}, 400, "Chave de acesso deve ter 44 dígitos"},
           {"/xml-destinatario/" + chave43, {}, 400, "Chave de acesso deve ter 44 dígitos"},
           {"/pdf/" + kChave.substr(0, 43) + "8?cnpj=" + kCNPJ, {}, 400, "Chave de acesso inválida"},
           {"/pdf/" + std::string(44, '.') + "?cnpj=" + kCNPJ, {}, 400, "Chave de acesso inválida"},
           {"/xml-destinatario/..%5C..%5C..%5C..%5C..%5C..%5C..%5C..%5Cetc%5Cpasswd%00aaaaaaaaa?cnpj=" + kCNPJ, {},
            400, "Chave de acesso inválida"},
           {"/pdf/" + kChave + "?cnpj=12345", {}, 400, "CNPJ deve ter 14 dígitos (sem formatação)"},
           {"/xml-destinatario/" + kChave + "?cnpj=12345", {}, 400, "CNPJ deve ter 14 dígitos (sem formatação)"},
           {"/pdf/" + kChave + "?cnpj=..%2F..%2F..%2F..%2Fet", {}, 400, "CNPJ inválido: \"../../../../et\""},
           {"/pdf/" + kChave + "?cnpj=12345678000abc", {}, 400, "CNPJ inválido: \"12345678000abc\""},
           {"/pdf/" + kChave, {}, 400,
            "Erro ao obter configuração: nenhuma configuração disponível. Passe via header 'config', 'config-path' "
            "ou execute /setconfig"},
           {"/pdf/" + kChave, {{"config", semRaiz.dump()}}, 400, "DiretorioImpressao não está configurado"},
           {"/xml-destinatario/" + kChave, {{"config", semRaiz.dump()}}, 400,
            "DiretorioXmlDestinatario não está configurado"},
           {"/xml-destinatario/" + kChave, {{"config", cnpjRuim.dump()}}, 400, "CNPJ inválido: \"../../../../et\""},
           {"/pdf/" + semPDF + "?cnpj=" + kCNPJ, {}, 404,
            "PDF não encontrado: ./danfce/" + kCNPJ + "/" + semPDF + "-nfce.pdf"},
           {"/xml-destinatario/" + semPDF + "?cnpj=" + kCNPJ, {}, 404,
            "XML não encontrado: ./XmlDestinatario/" + kCNPJ + "/" + semPDF + "-nfce.xml"},
           {"/pdf/" + ChaveAlfanumerica() + "?cnpj=" + kCNPJ, {}, 500,
            "Erro ao ler o arquivo PDF: read(./danfce/" + kCNPJ + "/" + ChaveAlfanumerica() +
                "-nfce.pdf): Is a directory"},
       }) {
    SCOPED_TRACE(c.caminho);
    auto res = C().Get(c.caminho, c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(Erro(res), c.erro);
  }
  // A key that is a path never reaches the file system: the router itself finds no route.
  for (std::string caminho : {"/pdf/../../../../etc/passwd", "/xml-destinatario/%2e%2e/%2e%2e/etc/passwd",
                              "/xml-destinatario/..%2F..%2F..%2F..%2F..%2F..%2F..%2F..%2Fetc%2Fpasswd%00aaaaaaaa"}) {
    SCOPED_TRACE(caminho);
    auto res = C().Get(caminho + "?cnpj=" + kCNPJ);
    ASSERT_TRUE(res);
    EXPECT_NE(res->status, 200);
    EXPECT_EQ(res->body.find("root:"), std::string::npos);
  }
}

TEST_F(Recibo, EscposAnswersTheBytes) {
  for (const auto& [colunas, largura] : std::vector<std::pair<std::string, std::size_t>>{{"", 32}, {"32", 32}, {"48", 48}}) {
    SCOPED_TRACE(colunas);
    httplib::Headers h;
    if (!colunas.empty()) h.emplace("columns", colunas);
    auto res = C().Post("/escpos", h, test::SampleNote(), "application/xml");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_FALSE(res->has_header("Content-Type"));
    EXPECT_TRUE(res->body.starts_with("\x1b\x40\x1b\x74\x03")) << res->body;  // code page 860
    EXPECT_TRUE(res->body.ends_with(std::string("\x1b\x64\x04\x1b\x69", 5)));
    EXPECT_NE(res->body.find(std::string(largura, '-') + "\n"), std::string::npos);
    EXPECT_EQ(res->body.find(std::string(largura + 1, '-')), std::string::npos);
  }
  auto res = C().Post("/escpos", {{"columns", "40"}}, test::SampleNote(), "application/xml");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(Erro(res), "columns inválido: \"40\" (use 32 ou 48)");
  res = C().Post("/escpos", "", "application/xml");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  EXPECT_FALSE(Erro(res).empty());
}

// The configuration header for /printcupom: the print directory and the QR-code secret.
std::string ConfigCupom(const fs::path& raiz, const std::string& templ = "") {
  nlohmann::json nfe = {{"Documento", "NFCE"}, {"CNPJ", kCNPJ}, {"UF", "PR"}, {"Ambiente", "2"},
                        {"TokenNFCe", "CSC-SECRETO-0123456789"}, {"IdTokenNFCe", "000001"},
                        {"DiretorioImpressao", raiz.string()}, {"Certificado", "YQ=="},
                        {"SenhaCertificado", "x"}};
  if (!templ.empty()) nfe["TemplateNFCeHTML"] = templ;
  return nlohmann::json{{"NFE", nfe}}.dump();
}

TEST_F(Recibo, PrintCupomRendersEachInputForm) {
  TempDir raiz;
  const std::string ln4 = Slurp(fs::path(TUCANO_SOURCE_DIR) / "tests/data/conversao/venda-loja.ln4");
  const std::string chaveLN4 = "41250612345678000195650010000012341102938470";
  test::NoteOptions o;
  test::NoteOptions semProtocolo = o;
  semProtocolo.cStat = "";
  struct Caso {
    std::string nome, corpo, formato, largura, chave, pagina, qr;
    bool guardado;
  };
  for (const Caso& c : std::vector<Caso>{
           {"XML detectado, 80 mm", test::SampleNote(o), "", "", kChave, "227.04 x ", o.qrCode, true},
           {"XML em 58 mm", test::SampleNote(o), "xml", "58mm", kChave, "165.12 x ", o.qrCode, true},
           {"XML sem autorização", test::SampleNote(semProtocolo), "", "", kChave, "227.04 x ", o.qrCode, false},
           {"LN4 detectado, QR Code montado pelo serviço", ln4, "", "80mm", chaveLN4, "227.04 x ", "", false},
       }) {
    SCOPED_TRACE(c.nome);
    httplib::Headers h{{"config", ConfigCupom(raiz.Path())}};
    if (!c.formato.empty()) h.emplace("formato", c.formato);
    if (!c.largura.empty()) h.emplace("paperWidth", c.largura);
    auto res = C().Post("/printcupom", h, c.corpo, "text/plain");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"" + c.chave + "-nfce.pdf\"");
    // Only an authorised note's receipt goes into the store of receipts.
    const fs::path guardado = raiz.Path() / kCNPJ / (c.chave + "-nfce.pdf");
    if (c.guardado) EXPECT_EQ(Slurp(guardado), res->body);
    else EXPECT_FALSE(fs::exists(guardado));
    fs::remove(guardado);
    Lido l = LerPDF(res->body);
    EXPECT_TRUE(Campo(l.info, "Page size").starts_with(c.pagina)) << l.info;
    EXPECT_EQ(Campo(l.info, "Page size").find(" x 792 "), std::string::npos) << l.info;
    EXPECT_EQ(Campo(l.info, "Pages"), "1") << l.info;
    EXPECT_EQ(l.texto.find("SEM AUTORIZAÇÃO") == std::string::npos, c.guardado) << l.texto;
    if (!c.qr.empty()) {
      EXPECT_EQ(l.qr, c.qr);
    } else {  // built from the note and the CSC, which never shows
      EXPECT_TRUE(l.qr.starts_with("https://")) << l.qr;
      EXPECT_NE(l.qr.find(chaveLN4), std::string::npos) << l.qr;
      EXPECT_EQ(l.qr.find("CSC-SECRETO"), std::string::npos) << l.qr;
    }
  }
}

TEST_F(Recibo, PrintCupomErrors) {
  TempDir raiz;
  const fs::path modelo = raiz.Path() / "modelo";
  fs::create_directories(modelo);
  struct Caso {
    std::string nome, corpo, formato, config;
    int status;
    std::string erro;
  };
  for (const Caso& c : std::vector<Caso>{
           {"corpo vazio", "", "", ConfigCupom(raiz.Path()), 400, "Conteúdo não pode ser vazio"},
           {"sem configuração", "<x/>", "", "", 400,
            "Erro ao obter configuração: nenhuma configuração disponível. Passe via header 'config', 'config-path' "
            "ou execute /setconfig"},
           {"uma palavra", "palavra", "", ConfigCupom(raiz.Path()), 400,
            "Não foi possível detectar o formato da entrada. Use o header 'formato' (LN4, JSON ou XML)"},
           {"formato desconhecido", "a=b\n", "csv", ConfigCupom(raiz.Path()), 400,
            "Formato 'CSV' não suportado. Use LN4, JSON ou XML"},
           {"JSON inválido", "{\"x\": ", "", ConfigCupom(raiz.Path()), 400, ""},
           {"XML sem infNFe", "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"></NFe>", "", ConfigCupom(raiz.Path()),
            500, "Erro ao gerar PDF: XML inválido: faltam dados obrigatórios"},
           {"modelo ausente", test::SampleNote(), "", ConfigCupom(raiz.Path(), "/nao/existe.html"), 500,
            "Erro ao gerar PDF: erro ao localizar template: template não encontrado: /nao/existe.html (verifique a "
            "configuração 'TemplateNFCeHTML')"},
           {"modelo que é um dispositivo", test::SampleNote(), "", ConfigCupom(raiz.Path(), "/dev/zero"), 500, ""},
           {"modelo que é um diretório", test::SampleNote(), "", ConfigCupom(raiz.Path(), modelo.string()), 500, ""},
       }) {
    SCOPED_TRACE(c.nome);
    httplib::Headers h;
    if (!c.config.empty()) h.emplace("config", c.config);
    if (!c.formato.empty()) h.emplace("formato", c.formato);
    auto res = C().Post("/printcupom", h, c.corpo, "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (!c.erro.empty()) {
      EXPECT_EQ(Erro(res), c.erro);
    } else if (c.nome == "JSON inválido") {
      EXPECT_TRUE(Erro(res).starts_with("Erro ao converter JSON para XML: ")) << Erro(res);
    } else {
      EXPECT_TRUE(Erro(res).starts_with("Erro ao gerar PDF: erro ao gerar HTML: ")) << Erro(res);
    }
  }
  EXPECT_TRUE(fs::is_empty(raiz.Path() / "modelo"));
}

// POST /print goes through a scheduler of the test's own, reached by the service's lp through
// CUPS_SERVER; the queue is the configuration's ModeloImpressora.
TEST(ReciboImpressao, PrintSendsTheDrawnReceiptToTheQueue) {
  tucano::test::CupsPrivado cups;
  if (!cups.Pronto()) GTEST_SKIP() << cups.Erro();
  auto config = [&](const std::string& fila) {
    return [fila](const fs::path& dir) {
      const nlohmann::json cfg = {{"NFE", {{"Documento", "NFCE"}, {"CNPJ", kCNPJ}, {"UF", "PR"}, {"Ambiente", "2"},
                                           {"NomeImpressora", "nao-e-esta"}, {"ModeloImpressora", fila},
                                           {"DiretorioXmlDestinatario", (dir / "dest").string()}}}};
      WriteText(dir / "config/config.json", cfg.dump());
    };
  };
  test::NoteOptions o;
  {
    TucanoServer srv(ComFontes(config(cups.Fila())));
    auto res = srv.Client().Post("/print", test::SampleNote(o), "application/xml");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body << srv.Stderr();
    EXPECT_EQ(res->body, "Impressão realizada com sucesso!");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=UTF-8");
    const std::string job = cups.EsperarTrabalho(1);
    ASSERT_TRUE(job.starts_with("%PDF-"));
    Lido l = LerPDF(job);
    EXPECT_TRUE(Campo(l.info, "Page size").starts_with("226.772 x ")) << l.info;
    EXPECT_NE(l.texto.find("MERCEARIA BOA VISTA LTDA"), std::string::npos);
    EXPECT_EQ(l.qr, o.qrCode);

    res = srv.Client().Post("/print", "", "application/xml");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(res->body, "{\"message\":\"Internal Server Error\"}\n");
    res = srv.Client().Post("/print", "<nada/>", "application/xml");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 502);
    EXPECT_FALSE(Erro(res).empty());
  }
  TucanoServer outra(ComFontes(config("fila-inexistente")));
  auto res = outra.Client().Post("/print", test::SampleNote(o), "application/xml");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 502);
  EXPECT_EQ(Erro(res), "erro ao executar lp: código de saída 1: lp: Error - The printer or class does not exist.");
}

// The service keeps its browser warm between receipts and stops it when it ends.
TEST(ReciboNavegador, NoBrowserOutlivesTheService) {
  TempDir tmp;
  const char* antes = std::getenv("TMPDIR");
  const std::string original = antes ? antes : "";
  setenv("TMPDIR", tmp.Path().c_str(), 1);
  auto processos = [&tmp] {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string linha = testing::LerProc(e.path() / "cmdline");
      n += linha.find(tmp.Path().string() + "/tucano-chromium-") != std::string::npos;
    }
    return n;
  };
  {
    TucanoServer server(ComFontes());
    if (antes) setenv("TMPDIR", original.c_str(), 1);
    else unsetenv("TMPDIR");
    TempDir raiz;
    auto res = server.Client().Post("/printcupom", {{"config", ConfigCupom(raiz.Path())}}, test::SampleNote(),
                                    "text/plain");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_GT(processos(), 0);  // kept for the next receipt
    server.Stop();
  }
  for (int i = 0; i < 50 && processos() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(processos(), 0);
}

}  // namespace
}  // namespace tucano::views::api
