// The demonstration of scripts/run, run for real: scripts/demo on a copy of the build directory
// makes the demo PKI, starts sefaz-local and tucano, and the examples of examples/ are issued,
// queried and cancelled through the running service; POST /fluxonfce runs against it too.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/server.hpp"
#include "support/test_certs.hpp"

namespace tucano::views::api {
namespace {

namespace fs = std::filesystem;
using tucano::test::FreePort;
using tucano::test::Slurp;
using tucano::test::TempDir;
using tucano::test::TucanoServer;

constexpr const char* kCNPJ = "98765432000198";

std::string Exemplo(const std::string& nome) { return Slurp(fs::path(TUCANO_SOURCE_DIR) / "examples" / nome); }

std::string Capturar(const std::string& texto, const std::string& re) {
  std::smatch m;
  return std::regex_search(texto, m, std::regex(re)) ? m[1].str() : std::string();
}

int Modo(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// The text of the QR code drawn in a PDF: the page rasterised (pdftoppm), the code read (zbarimg).
std::string QRDoPDF(const std::string& pdf) {
  TempDir dir;
  tucano::test::WriteText(dir.Path() / "cupom.pdf", pdf);
  const std::string p = dir.Path().string();
  auto r = testing::Executar("pdftoppm -r 200 -png " + p + "/cupom.pdf " + p + "/pagina && zbarimg -q --raw " + p +
                             "/pagina-1.png 2>/dev/null");
  while (!r.Texto.empty() && (r.Texto.back() == '\n' || r.Texto.back() == '\r')) r.Texto.pop_back();
  return r.Texto;
}

// The processes whose executable lives under `dir` (what the demo started there).
std::vector<pid_t> ProcessosEm(const fs::path& dir) {
  std::vector<pid_t> out;
  const std::string raiz = fs::canonical(dir).string() + "/";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string nome = e.path().filename().string();
    if (nome.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec2;
    const fs::path exe = fs::read_symlink(e.path() / "exe", ec2);
    if (!ec2 && exe.string().starts_with(raiz)) out.push_back(std::stoi(nome));
  }
  return out;
}

// scripts/demo on a copy of the build directory: the two executables (hard links) and what
// they read beside themselves, in the layout of a build tree.
class Demonstracao {
 public:
  Demonstracao() {
    const fs::path exe(TUCANO_EXE), sefaz(TUCANO_SEFAZ_LOCAL_EXE);
    fs::create_directories(build_ / "tools" / "sefaz-local");
    Ligar(exe, build_ / "tucano");
    Ligar(sefaz, build_ / "tools" / "sefaz-local" / "sefaz-local");
    fs::create_directory_symlink(sefaz.parent_path() / "sefaz-local-schemas",
                                 build_ / "tools" / "sefaz-local" / "sefaz-local-schemas");
    fs::create_directory_symlink(exe.parent_path() / "fonts", build_ / "fonts");
  }
  ~Demonstracao() { Parar(); }

  // Starts scripts/demo and waits for the service to answer (the first run makes the PKI).
  void Iniciar() {
    porta_ = FreePort();
    pid_ = tucano::test::Spawn(fs::path(TUCANO_SOURCE_DIR) / "scripts" / "demo",
                               {build_.string(), "-port", std::to_string(porta_)}, dir_.Path(), Saida(), Erros());
    for (int i = 0; i < 1200; ++i) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("scripts/demo terminou: " + Slurp(Saida()) + Slurp(Erros()));
      }
      httplib::Client c("127.0.0.1", porta_);
      c.set_connection_timeout(1, 0);
      if (auto r = c.Get("/health"); r && r->status == 200) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("o serviço da demonstração não respondeu: " + Slurp(Erros()));
  }
  // SIGTERM to the script; its exit status (-1 if it lingers past a minute).
  int Parar() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    return Esperar(60);
  }
  int Esperar(int segundos) {
    for (int i = 0; pid_ > 0 && i < segundos * 100; ++i) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return tucano::test::ExitStatus(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  httplib::Client Cliente() const {
    httplib::Client c("127.0.0.1", porta_);
    c.set_read_timeout(120, 0);
    return c;
  }
  const fs::path& Build() const { return build_; }
  fs::path Demo() const { return build_ / "demo"; }
  fs::path Saida() const { return dir_.Path() / "demo.stdout"; }
  fs::path Erros() const { return dir_.Path() / "demo.stderr"; }
  // Everything the demonstration printed or logged.
  std::string TudoQueSaiu() const {
    return Slurp(Saida()) + Slurp(Erros()) + Slurp(Demo() / "sefaz" / "sefaz-local.log");
  }

 private:
  static void Ligar(const fs::path& de, const fs::path& para) {
    std::error_code ec;
    fs::create_hard_link(de, para, ec);
    if (ec) fs::copy_file(de, para);
  }
  TempDir dir_;
  fs::path build_ = dir_.Path() / "build";
  pid_t pid_ = -1;
  int porta_ = 0;
};

TEST(Demonstracao, ExamplesAreIssuedQueriedAndCancelledAgainstTheLocalSefaz) {
  Demonstracao demo;
  ASSERT_NO_THROW(demo.Iniciar());
  const fs::path d = demo.Demo();

  // What the demonstration made, readable by the owner only where it holds a secret.
  for (const char* f : {"config.json", "pki/a1.pfx", "pki/a1.key", "pki/ca.key", "pki/server.key", "pki/senha", "pki/csc"}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(Modo(d / f), 0600);
  }
  EXPECT_EQ(Modo(d / "pki"), 0700);
  const auto cfg = nlohmann::json::parse(Slurp(d / "config.json"))["NFE"];
  EXPECT_EQ(cfg["Ambiente"], "2");
  EXPECT_EQ(cfg["CNPJ"], kCNPJ);
  EXPECT_EQ(cfg["ArquivoServidoresHom"], (d / "sefaz" / "servidores-hom.json").string());
  const std::string senha = Slurp(d / "pki" / "senha"), csc = Slurp(d / "pki" / "csc");
  ASSERT_EQ(senha.size(), 32u);
  ASSERT_EQ(csc.size(), 36u);
  // The A1 opens with its password and carries the demo CNPJ.
  const auto a1 = testing::Executar("openssl pkcs12 -in " + (d / "pki" / "a1.pfx").string() + " -nokeys -passin file:" +
                                    (d / "pki" / "senha").string() + " 2>/dev/null | openssl x509 -noout -subject");
  EXPECT_NE(a1.Texto.find(std::string(":") + kCNPJ), std::string::npos) << a1.Texto;

  const std::string banner = Slurp(demo.Saida());
  for (const char* trecho : {"DEMONSTRAÇÃO", "SEFAZ LOCAL", "Ctrl-C", "/setconfig", "certificado real"}) {
    EXPECT_NE(banner.find(trecho), std::string::npos) << trecho;
  }

  auto cli = demo.Cliente();
  struct Caso {
    const char* nome;
    std::string nNF;  // as in the key: nine digits
  } casos[] = {{"nfce.ln4", "000000001"}, {"nfce-ln4.json", "000000002"}, {"nfce-dto.json", "000000003"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto res = cli.Post("/processar-nfce", Exemplo(c.nome), "text/plain");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body << demo.TudoQueSaiu();
    ASSERT_EQ(res->get_header_value("Content-Type"), "application/pdf") << res->body.substr(0, 300);
    ASSERT_TRUE(res->body.starts_with("%PDF-"));

    // The stored recipient XML of this note: its key carries the example's number.
    const fs::path pastaDest = d / "XmlDestinatario" / kCNPJ;
    std::string chave;
    for (const auto& e : fs::directory_iterator(pastaDest)) {
      const std::string n = e.path().filename().string();
      if (n.ends_with("-nfce.xml") && n.substr(25, 9) == c.nNF) chave = n.substr(0, 44);
    }
    ASSERT_EQ(chave.size(), 44u);
    EXPECT_EQ(chave.substr(6, 14), kCNPJ);
    const std::string xml = Slurp(pastaDest / (chave + "-nfce.xml"));
    const std::string nProt = Capturar(xml, "<nProt>([0-9]+)</nProt>");
    const std::string qrCode = Capturar(xml, "<qrCode><!\\[CDATA\\[(.*?)\\]\\]></qrCode>");
    EXPECT_NE(xml.find("<cStat>100</cStat>"), std::string::npos);
    ASSERT_FALSE(qrCode.empty()) << xml;
    EXPECT_EQ(QRDoPDF(res->body), qrCode);
    EXPECT_EQ(Slurp(d / "danfce" / kCNPJ / (chave + "-nfce.pdf")), res->body);
    EXPECT_TRUE(fs::exists(d / "Log" / kCNPJ / (chave + "-env.xml")));
    EXPECT_TRUE(fs::exists(d / "Log" / kCNPJ / (chave + "-ret.xml")));

    auto cons = cli.Post("/consultar", {{"chave", chave}}, "", "text/plain");
    ASSERT_TRUE(cons);
    ASSERT_EQ(cons->status, 200) << cons->body;
    EXPECT_EQ(Capturar(cons->body, "<retConsSitNFe[^>]*>.*?<cStat>([0-9]+)</cStat>"), "100") << cons->body;
    EXPECT_TRUE(fs::exists(d / "Log" / kCNPJ / (chave + "-cons.xml")));

    auto canc = cli.Post("/cancelar",
                         {{"chave", chave}, {"protocolo", nProt}, {"justificativa", "Venda de exemplo desfeita"}}, "",
                         "text/plain");
    ASSERT_TRUE(canc);
    ASSERT_EQ(canc->status, 200) << canc->body;
    EXPECT_NE(canc->body.find("<cStat>135</cStat>"), std::string::npos) << canc->body;
    EXPECT_TRUE(fs::exists(d / "Log" / kCNPJ / (chave + "-canc-env.xml")));
    EXPECT_TRUE(fs::exists(d / "Log" / kCNPJ / (chave + "-canc-ret.xml")));
    auto depois = cli.Post("/consultar", {{"chave", chave}}, "", "text/plain");
    ASSERT_TRUE(depois);
    EXPECT_EQ(Capturar(depois->body, "<retConsSitNFe[^>]*>.*?<cStat>([0-9]+)</cStat>"), "101") << depois->body;
  }

  // The repeated flow on the in-memory (demo) configuration: three new notes from nNF 100.
  std::string nota = Exemplo("nfce.ln4");
  nota.replace(nota.find("nNF_B08=1\n"), 10, "nNF_B08=100\n");
  httplib::MultipartFormDataItems form{{"arquivo", nota, "nota.ln4", "text/plain"}, {"quantidade", "3", "", ""}};
  auto fluxo = cli.Post("/fluxonfce", form);
  ASSERT_TRUE(fluxo);
  ASSERT_EQ(fluxo->status, 200);
  EXPECT_EQ(fluxo->get_header_value("Content-Type"), "text/plain; charset=UTF-8");
  const std::string& rel = fluxo->body;
  const auto conta = [&rel](const std::string& re) {
    const std::regex r(re);
    return std::distance(std::sregex_iterator(rel.begin(), rel.end(), r), std::sregex_iterator());
  };
  EXPECT_EQ(conta("Emissão: cStat 100 "), 3) << rel;
  EXPECT_EQ(conta("Consulta: cStat 100 "), 3) << rel;
  // The demonstration has no printer: each print step reports lp's refusal and the flow goes on.
  EXPECT_EQ(conta("Impressão: erro ao executar lp: "), 3) << rel;
  EXPECT_EQ(conta("Cancelamento: cStat 135 "), 3) << rel;
  for (const char* rotulo : {"ENVIAR NFCE", "CONSULTAR NFCE", "IMPRESSÃO NFCE", "CANCELAR NFCE"}) {
    EXPECT_EQ(conta(std::string(rotulo) + "\nAlloc = \\d+ KiB\tTotalAlloc = \\d+ KiB\tSys = \\d+ KiB\tNumGC = 0\n"), 3)
        << rotulo;
  }
  EXPECT_TRUE(rel.starts_with("INICIO\nAlloc = ")) << rel;
  EXPECT_TRUE(std::regex_search(rel, std::regex("\nFIM\nAlloc = [^\n]+\n$"))) << rel;
  for (const char* n : {"NFCE nº 100\n", "NFCE nº 101\n", "NFCE nº 102\n"}) EXPECT_NE(rel.find(n), std::string::npos);

  // A production note is refused before anything is sent.
  std::string producao = nota;
  producao.replace(producao.find("tpAmb_B24=2"), 11, "tpAmb_B24=1");
  auto recusa = cli.Post("/fluxonfce", httplib::MultipartFormDataItems{{"arquivo", producao, "", ""}});
  ASSERT_TRUE(recusa);
  EXPECT_EQ(recusa->status, 400);
  EXPECT_EQ(nlohmann::json::parse(recusa->body)["error"],
            "o fluxo de emissão repetida só roda em homologação (Ambiente 2): ele emite e cancela notas fiscais de "
            "verdade, e em produção (tpAmb 1) elas teriam valor fiscal");

  // No secret was ever printed or logged.
  const std::string tudo = demo.TudoQueSaiu();
  EXPECT_EQ(tudo.find(senha), std::string::npos);
  EXPECT_EQ(tudo.find(csc), std::string::npos);

  // SIGTERM stops both processes, and the script ends cleanly.
  const int fim = demo.Parar();
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer build's tucano reports fontconfig's process-long caches at exit (status 134).
  EXPECT_NE(fim, -1) << tudo;
#else
  EXPECT_EQ(fim, 0) << tudo;
#endif
  EXPECT_TRUE(ProcessosEm(demo.Build()).empty());

  // A second start reuses the PKI and its secrets; either process ending stops the other.
  const std::string pfx = Slurp(d / "pki" / "a1.pfx");
  ASSERT_NO_THROW(demo.Iniciar());
  EXPECT_EQ(Slurp(d / "pki" / "a1.pfx"), pfx);
  EXPECT_EQ(Slurp(d / "pki" / "senha"), senha);
  const auto procs = ProcessosEm(demo.Build());
  ASSERT_EQ(procs.size(), 2u);
  for (pid_t p : procs) {
    const std::string exe = fs::read_symlink("/proc/" + std::to_string(p) + "/exe").filename().string();
    if (exe == "sefaz-local") kill(p, SIGTERM);
  }
  EXPECT_NE(demo.Esperar(60), -1);
  EXPECT_TRUE(ProcessosEm(demo.Build()).empty());
}

TEST(FluxoNFCe, RefusedWhenTheConfigurationIsProduction) {
  TucanoServer srv([](const fs::path& dir) {
    tucano::test::WriteText(dir / "config" / "config.json",
                            R"({"NFE": {"Documento": "NFCE", "UF": "PR", "CNPJ": "98765432000198", "Ambiente": "1"}})");
  });
  const std::string nota = Exemplo("nfce.ln4");
  auto res = srv.Client().Post(
      "/fluxonfce", httplib::MultipartFormDataItems{{"arquivo", nota, "", ""}, {"quantidade", "2", "", ""}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(nlohmann::json::parse(res->body)["error"],
            "o fluxo de emissão repetida só roda em homologação (Ambiente 2): ele emite e cancela notas fiscais de "
            "verdade, e em produção (tpAmb 1) elas teriam valor fiscal");
  auto muitas = srv.Client().Post("/fluxonfce", "quantidade=1001", "application/x-www-form-urlencoded");
  ASSERT_TRUE(muitas);
  EXPECT_EQ(muitas->status, 400);
  EXPECT_EQ(nlohmann::json::parse(muitas->body)["error"], "quantidade máxima de repetições do fluxo: 1000");
}

}  // namespace
}  // namespace tucano::views::api
