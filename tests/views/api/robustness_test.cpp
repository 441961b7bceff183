// Hostile or unlucky input against the running binary: deeply nested JSON, paths that name
// something other than a regular file, a stored configuration that cannot be read, and a
// stored configuration whose certificate path no longer works at start-up.
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "config/config_json.hpp"
#include "core/base64.hpp"
#include "support/server.hpp"
#include "support/test_certs.hpp"

namespace tucano::views::api {
namespace {

namespace fs = std::filesystem;
using config::Json;
using tucano::test::Installation;
using tucano::test::Slurp;
using tucano::test::TucanoServer;
using tucano::test::WriteText;
using testing::TestCerts;

std::string Error(const std::string& text) { return Json{{"error", text}}.dump() + "\n"; }

// `levels` nested arrays.
std::string Deep(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The WSL form of an absolute Linux path, as a Windows program would write it.
std::string WslPath(const fs::path& path) {
  std::string out = "\\\\wsl.localhost\\Debian" + path.string();
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

// A complete configuration for /setconfig with the certificate named by `caminho`.
Json FullConfig(const std::string& caminho, const std::string& senha = "segredo") {
  return Json{{"NFE",
               {{"Documento", "NFCE"},
                {"CNPJ", "12345678000195"},
                {"UF", "PR"},
                {"Ambiente", "2"},
                {"CaminhoCertificado", caminho},
                {"SenhaCertificado", senha},
                {"TokenNFCe", "CSC-0123456789"},
                {"IdTokenNFCe", "000001"}}}};
}

// One-line configuration header: `nfe` members over a complete NFE section without certificate.
std::string ConfigHeader(const Json& nfe = Json::object()) {
  Json doc = FullConfig("");
  doc["NFE"].erase("CaminhoCertificado");
  for (const auto& [k, v] : nfe.items()) doc["NFE"][k] = v;
  return doc.dump();
}

class Robustness : public ::testing::Test {
 protected:
  fs::path Pfx() const { return srv_.Dir() / "certs/a1.pfx"; }
  fs::path ConfigFile() const { return srv_.Dir() / "config/config.json"; }
  httplib::Result Post(const std::string& path, const std::string& body, const httplib::Headers& headers = {}) {
    return srv_.Client().Post(path, headers, body, "application/json");
  }
  void ExpectAlive() {
    ASSERT_TRUE(srv_.Running()) << srv_.Stderr();
    auto health = srv_.Client().Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
  }

  TucanoServer srv_{[](const fs::path& dir) { WriteText(dir / "certs/a1.pfx", "PFX\x01\x02"); }};
};

TEST_F(Robustness, DeeplyNestedJsonIsRefusedAndTheServiceLives) {
  const std::string deep = Deep(100000);
  const std::string tooDeep = "JSON inválido: mais de 512 níveis de aninhamento";

  // A flat configuration as a multipart field of /loadconfigjson.
  auto load = srv_.Client().Post(
      "/loadconfigjson", httplib::MultipartFormDataItems{{"arquivo", R"({"uf":)" + deep + "}", "", ""}});
  ASSERT_TRUE(load);
  EXPECT_EQ(load->status, 400);
  EXPECT_EQ(load->body, Error("erro ao fazer parsing do JSON: " + tooDeep));
  ExpectAlive();

  // A /setconfig body whose certificate path is readable (its file is put into the document).
  Json cfg = FullConfig(Pfx().string());
  std::string body = cfg.dump();
  body.insert(body.size() - 2, R"(,"UF":)" + deep);
  auto set = Post("/setconfig", body);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 400);
  EXPECT_EQ(set->body, Error("Erro ao fazer parsing do JSON: " + tooDeep));
  EXPECT_FALSE(fs::exists(ConfigFile()));
  ExpectAlive();

  // A configuration file named by "config-path", with its certificate path readable too.
  std::string file = cfg.dump();
  file.insert(file.size() - 2, R"(,"UF":)" + deep);
  WriteText(srv_.Dir() / "profundo.json", file);
  auto sign = srv_.Client().Post("/assinar", {{"config-path", (srv_.Dir() / "profundo.json").string()}},
                                 "<infNFe Id=\"NFe1\"/>", "application/xml");
  ASSERT_TRUE(sign);
  EXPECT_EQ(sign->status, 400);
  EXPECT_EQ(sign->body,
            Error("Erro ao obter configuração: erro ao fazer parse do arquivo de configuração: " + tooDeep));
  ExpectAlive();

  // 512 levels are still a document (here refused only for its content).
  auto limit = Post("/setconfig", R"({"NFE": {"UF": )" + Deep(510) + "}}");
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->body, Error("Erro ao fazer parsing do JSON: o membro \"NFE.UF\" deve ser texto, não lista"));
}

TEST_F(Robustness, NullConfigurationIsEmpty) {
  for (const char* body : {"null", " null\n"}) {
    auto res = Post("/setconfig", body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, Error("Campo 'Documento' é obrigatório na seção NFE"));
  }
}

TEST_F(Robustness, RequestPathsMustNameRegularFiles) {
  const fs::path dir = srv_.Dir() / "especiais";
  fs::create_directories(dir);
  const std::string fifo = (dir / "fila").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* ext : {".xml", ".ln4", ".json"}) {
    ASSERT_EQ(mkfifo((fifo + ext).c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / (std::string("zero") + ext));
  }
  const std::string zero = (dir / "zero").string();
  const std::string kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto notRegular = [](const std::string& path) { return "open(" + path + "): não é um arquivo regular"; };
  const std::string noCertificate = "Campo 'Certificado' (binário em base64) é obrigatório na seção NFE";
  const std::string signing = ConfigHeader({{"Certificado", core::Base64Encode("PFX")}});

  struct Case {
    std::string name, path;
    httplib::Headers headers;
    std::string body, error;
  };
  const Case cases[] = {
      {"CaminhoCertificado FIFO", "/setconfig", {}, FullConfig(fifo).dump(), noCertificate},
      {"CaminhoCertificado /dev/zero", "/setconfig", {}, FullConfig("/dev/zero").dump(), noCertificate},
      {"config-path FIFO", "/assinar", {{"config-path", fifo}}, "<infNFe Id=\"NFe1\"/>",
       "Erro ao obter configuração: erro ao ler arquivo de configuração '" + fifo + "': " + notRegular(fifo)},
      {"config-path /dev/zero", "/assinar", {{"config-path", "/dev/zero"}}, "<infNFe Id=\"NFe1\"/>",
       "Erro ao obter configuração: erro ao ler arquivo de configuração '/dev/zero': " + notRegular("/dev/zero")},
      // Neither a readable file nor base64: the header's value is refused as such.
      {"certificado FIFO", "/assinar", {{"config", ConfigHeader()}, {"certificado", fifo}}, "<infNFe Id=\"NFe1\"/>",
       "Erro ao obter configuração: erro ao processar certificado: certificado deve ser base64 ou caminho de "
       "arquivo válido: illegal base64 data at input byte " + std::to_string(fifo.find_first_not_of(kBase64))},
      {"certificado /dev/zero", "/assinar", {{"config", ConfigHeader()}, {"certificado", "/dev/zero"}},
       "<infNFe Id=\"NFe1\"/>",
       "Erro ao obter configuração: erro ao processar certificado: certificado deve ser base64 ou caminho de "
       "arquivo válido: illegal base64 data at input byte 8"},  // 9 characters: the last group is incomplete
      {"note FIFO", "/assinar", {{"config", signing}}, fifo + ".xml",
       "Erro ao assinar XML: erro ao ler o arquivo XML: " + notRegular(fifo + ".xml")},
      {"note /dev/zero", "/assinar", {{"config", signing}}, zero + ".ln4",
       "Erro ao assinar XML: erro ao ler o arquivo LN4: " + notRegular(zero + ".ln4")},
      {"LN4 FIFO", "/convln4", {}, fifo + ".ln4", "Erro ao ler o arquivo LN4: " + notRegular(fifo + ".ln4")},
      {"LN4 /dev/zero", "/convln4", {}, zero + ".ln4", "Erro ao ler o arquivo LN4: " + notRegular(zero + ".ln4")},
      {"JSON FIFO", "/jsontoxml", {}, fifo + ".json", "Erro ao ler o arquivo JSON: " + notRegular(fifo + ".json")},
      {"JSON /dev/zero", "/jsontoxml", {}, zero + ".json",
       "Erro ao ler o arquivo JSON: " + notRegular(zero + ".json")},
  };
  httplib::Client cli = srv_.Client();
  cli.set_read_timeout(20, 0);  // an answer comes at once; a worker waiting on a FIFO never answers
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = cli.Post(c.path, c.headers, c.body, "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, Error(c.error));
  }

  // The "path" field of /loadconfig and the certificate path of /loadconfigjson.
  auto load = cli.Post("/loadconfig", httplib::MultipartFormDataItems{{"certificado", "PFX", "a.pfx", ""},
                                                                      {"path", fifo, "", ""}});
  ASSERT_TRUE(load);
  EXPECT_EQ(load->status, 400);
  EXPECT_EQ(load->body, Error("Erro ao carregar configurações: erro ao ler o arquivo JSON: " + notRegular(fifo)));
  for (const std::string& pfx : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(pfx);
    auto json = cli.Post("/loadconfigjson", httplib::Params{{"arquivo", FullConfig(pfx).dump()}});
    ASSERT_TRUE(json);
    EXPECT_EQ(json->status, 400);
    EXPECT_EQ(json->body, Error("erro ao ler o arquivo .pfx: " + notRegular(pfx)));
  }
  ExpectAlive();
}

TEST_F(Robustness, StoredConfigurationThatCannotBeReadIsNeverReplaced) {
  // A link that loops fails to open for every user, root included; a rename would replace it.
  fs::create_directories(ConfigFile().parent_path());
  fs::create_symlink("config.json", ConfigFile());
  const std::string loop = "open(" + ConfigFile().string() + "): Too many levels of symbolic links";

  auto set = Post("/setconfig", FullConfig(Pfx().string()).dump());
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 500);
  EXPECT_EQ(set->body, Error("Erro ao criar configuração: erro ao ler a configuração gravada: " + loop));
  EXPECT_TRUE(fs::is_symlink(ConfigFile()));

  // /setconfigemail would otherwise rewrite the file with the e-mail section alone.
  auto json = srv_.Client().Post("/loadconfigjson", httplib::Params{{"arquivo", FullConfig(Pfx().string()).dump()}});
  ASSERT_TRUE(json);
  ASSERT_EQ(json->status, 200) << json->body;
  auto email = Post("/setconfigemail", "",
                    {{"provedor-oauth", "smtp"}, {"email", "a@b.c"}, {"smtp-host", "smtp.b.c"}, {"porta", "587"},
                     {"usuario", "a"}, {"senha", "s"}});
  ASSERT_TRUE(email);
  EXPECT_EQ(email->status, 500);
  EXPECT_EQ(email->body, Error("Erro ao criar configuração de e-mail: erro ao ler a configuração gravada: " + loop));
  EXPECT_TRUE(fs::is_symlink(ConfigFile()));

  // A directory in the file's place.
  fs::remove(ConfigFile());
  fs::create_directories(ConfigFile() / "dentro");
  set = Post("/setconfig", FullConfig(Pfx().string()).dump());
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 500);
  EXPECT_EQ(set->body, Error("Erro ao criar configuração: erro ao ler a configuração gravada: read(" +
                             ConfigFile().string() + "): Is a directory"));
  EXPECT_TRUE(fs::is_directory(ConfigFile() / "dentro"));

  // A missing file is the empty configuration.
  fs::remove_all(ConfigFile());
  set = Post("/setconfig", FullConfig(Pfx().string()).dump());
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200) << set->body;
  EXPECT_EQ(Json::parse(Slurp(ConfigFile()))["NFE"]["CNPJ"], "12345678000195");
}

// The configuration file that /setconfig wrote for `caminho`, on a fresh server.
std::string StoredBySetConfig(const std::string& caminho, const fs::path& pfx) {
  TucanoServer writer;
  fs::create_directories(pfx.parent_path());
  fs::copy_file(TestCerts::Get().Path("a1.pfx"), pfx, fs::copy_options::overwrite_existing);
  auto res = writer.Client().Post("/setconfig", FullConfig(caminho, TestCerts::Get().Senha()).dump(),
                                  "application/json");
  if (!res || res->status != 200) return {};
  return Slurp(writer.Dir() / "config/config.json");
}

TEST(RobustStartup, StartsWithAWindowsPathOrAMovedCertificate) {
  Installation certs;  // a directory that outlives the servers below
  const fs::path pfx = certs.Dir() / "certificados/a1.pfx";
  const std::string stored = StoredBySetConfig(WslPath(pfx), pfx);
  ASSERT_FALSE(stored.empty());
  ASSERT_EQ(Json::parse(stored)["NFE"]["CaminhoCertificado"], WslPath(pfx));
  auto prepare = [&](const fs::path& dir) { WriteText(dir / "config/config.json", stored); };
  const std::string nota = testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml");

  // The Windows path is read translated, as /setconfig read it.
  {
    std::unique_ptr<TucanoServer> srv;
    ASSERT_NO_THROW(srv = std::make_unique<TucanoServer>(prepare));
    EXPECT_EQ(srv->Stderr().find("AVISO"), std::string::npos) << srv->Stderr();
    auto res = srv->Client().Post("/assinar", nota, "application/xml");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
  }

  // The certificate file moved away: the bytes stored with the configuration serve, with a warning.
  fs::remove(pfx);
  std::unique_ptr<TucanoServer> srv;
  ASSERT_NO_THROW(srv = std::make_unique<TucanoServer>(prepare));
  EXPECT_NE(srv->Stderr().find("AVISO: certificado de '" + WslPath(pfx) + "' não pôde ser lido (open(" +
                               pfx.string() +
                               "): No such file or directory); usando o certificado gravado na configuração.\n"),
            std::string::npos)
      << srv->Stderr();
  auto res = srv->Client().Post("/assinar", nota, "application/xml");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_NE(res->body.find("<SignatureValue"), std::string::npos) << res->body.substr(0, 2000);
}

}  // namespace
}  // namespace tucano::views::api
