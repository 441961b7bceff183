// The configuration endpoints against the running binary.
#include <sys/stat.h>

#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "config/config_json.hpp"
#include "core/base64.hpp"
#include "support/server.hpp"

namespace tucano::views::api {
namespace {

namespace fs = std::filesystem;
using config::Json;
using tucano::test::Slurp;
using tucano::test::TucanoServer;
using tucano::test::WriteText;

// The three secrets are long and distinctive, so finding one in a log can only mean that it
// leaked.
const std::string kSenha = "senha-do-certificado-123";
const std::string kCSC = "CSC-SEGREDO-456";
const std::string kSMTPSenha = "smtp-senha-789";

// Gives the exact bytes of an answer: compact JSON plus a line feed, so Error("x") is
// {"error":"x"} and a newline. Quotes inside the text are escaped by dump.
std::string Error(const std::string& text) { return Json{{"error", text}}.dump() + "\n"; }
std::string Message(const std::string& text) { return Json{{"message", text}}.dump() + "\n"; }

// The server is an ordinary member, so every test gets its own process and installation directory
// and starts without a configuration file. Tests here can then check what was written, or that
// nothing was.
class ConfigEndpoints : public ::testing::Test {
 protected:
  // A complete configuration for /setconfig; `nfe` members are added to (or replace) the NFE section.
  Json FullConfig(const Json& nfe = Json::object(), const Json& email = Json::object()) const {
    Json doc = {{"NFE",
                 {{"Documento", "NFCE"},
                  {"CNPJ", "12345678000199"},
                  {"UF", "PR"},
                  {"Ambiente", "2"},
                  {"CaminhoCertificado", Pfx()},
                  {"SenhaCertificado", kSenha},
                  {"TokenNFCe", kCSC},
                  {"IdTokenNFCe", "000001"}}},
                {"EMAIL", email}};
    // Assignment by key replaces a member already present and adds one that is not, so one call
    // can change UF or add Serie.
    for (const auto& [k, v] : nfe.items()) doc["NFE"][k] = v;
    return doc;
  }
  // FullConfig sends this path and not the certificate's content, so the server has to read the
  // file itself.
  std::string Pfx() const { return (srv_.Dir() / "certs/a1.pfx").string(); }
  fs::path ConfigFile() const { return srv_.Dir() / "config/config.json"; }
  httplib::Result Post(const std::string& path, const std::string& body,
                       const httplib::Headers& headers = {}) {
    return srv_.Client().Post(path, headers, body, "application/json");
  }
  // Throws when the file is missing or is not valid JSON, which fails the test.
  Json StoredFile() const { return Json::parse(Slurp(ConfigFile())); }

  // The function receives the installation directory and places the certificate there. Its last
  // two bytes are not printable, so the content can only appear in the JSON file as base64,
  // "UEZYAQI=".
  TucanoServer srv_{[](const fs::path& dir) { WriteText(dir / "certs/a1.pfx", "PFX\x01\x02"); }};
};

// Follows one configuration through its three places: the file on disk, the masked view of
// /getconfig and the server's memory.
TEST_F(ConfigEndpoints, SetConfigWritesFileAndGetConfigMasksSecrets) {
  // client-id and tenant-id are left out on purpose: the masked answer below must not show them,
  // not even as empty members.
  Json email = {{"provedor-oauth", "smtp.exemplo.com"}, {"email", "nfce@exemplo.com"}, {"usuario", "nfce"},
                {"senha", kSMTPSenha}, {"host", "smtp.exemplo.com"}, {"porta", "587"},
                {"client-secret", "cs-1"}, {"refresh-token", "rt-1"}, {"access-token", "at-1"}};
  auto res = Post("/setconfig", FullConfig({{"ArquivoServidoresHom", R"(C:\srv\hom.json)"}}, email).dump());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, Message("Configuração criada com sucesso!"));

  // The file: mode 0600, two-space indentation, declaration order, defaults filled in.
  struct stat st {};
  ASSERT_EQ(stat(ConfigFile().c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions. The file holds
  // passwords, so only its owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = Slurp(ConfigFile());
  // The request sends CNPJ before UF, so finding UF right after Documento shows that the file
  // follows its own order.
  EXPECT_TRUE(text.starts_with("{\n  \"NFE\": {\n    \"Documento\": \"NFCE\",\n    \"UF\": \"PR\",\n")) << text;
  Json file = Json::parse(text);
  const std::string dir = srv_.Dir().string();
  // Comparing the whole section also proves that no extra member is written, such as an empty
  // Serie. Versao and the four directories were not sent and are defaults; the Windows path
  // C:\srv\hom.json became /mnt/c/srv/hom.json; Certificado was read from the file at
  // CaminhoCertificado.
  Json wantNFE = {{"Documento", "NFCE"},
                  {"UF", "PR"},
                  {"CNPJ", "12345678000199"},
                  {"Versao", "4.00"},
                  {"CaminhoCertificado", Pfx()},
                  {"SenhaCertificado", kSenha},
                  {"ArquivoServidoresHom", "/mnt/c/srv/hom.json"},
                  {"DiretorioLog", dir + "/Log"},
                  {"DiretorioImpressao", dir + "/danfce"},
                  {"DiretorioXmlDestinatario", dir + "/XmlDestinatario"},
                  {"DiretorioXmlContingencia", dir + "/XmlContingencia"},
                  {"Ambiente", "2"},
                  {"TokenNFCe", kCSC},
                  {"IdTokenNFCe", "000001"},
                  {"Certificado", core::Base64Encode("PFX\x01\x02")}};
  EXPECT_EQ(file["NFE"], wantNFE);
  // Saving the configuration also creates the working directories, including "servidores", which
  // no member of the file names.
  for (const char* d : {"Log", "danfce", "XmlDestinatario", "XmlContingencia", "servidores", "config"}) {
    EXPECT_TRUE(fs::is_directory(srv_.Dir() / d)) << d;
  }

  auto got = srv_.Client().Get("/getconfig");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  Json shown = Json::parse(got->body);
  Json maskedNFE = wantNFE;
  // Only these three NFE members are hidden; the certificate path and IdTokenNFCe stay readable.
  for (const char* k : {"SenhaCertificado", "TokenNFCe", "Certificado"}) maskedNFE[k] = "***";
  EXPECT_EQ(shown["NFE"], maskedNFE);
  EXPECT_EQ(shown["EMAIL"], (Json{{"provedor-oauth", "smtp.exemplo.com"}, {"email", "nfce@exemplo.com"},
                                  {"client-secret", "***"}, {"refresh-token", "***"}, {"access-token", "***"},
                                  {"usuario", "nfce"}, {"senha", "***"}, {"host", "smtp.exemplo.com"}, {"porta", "587"}}));
  EXPECT_EQ(got->body.back(), '\n');
  // The first line feed is also the last byte, so the answer has no indentation, unlike the file.
  EXPECT_EQ(got->body.find('\n'), got->body.size() - 1);  // compact

  EXPECT_NE(srv_.Stderr().find("Configuração completa persistida em arquivo e atualizada em memória.\n"),
            std::string::npos);
  // The loaded configuration is in memory now.
  auto email2 = Post("/setconfigemail", "");
  ASSERT_TRUE(email2);
  EXPECT_EQ(email2->status, 400);
  // With no configuration in memory this endpoint answers that the main one was not loaded, as
  // SetConfigEmailRules shows. Getting as far as the missing-parameters error is therefore the
  // proof.
  EXPECT_NE(email2->body.find("Parâmetros obrigatórios ausentes"), std::string::npos);
}

// The refused bodies go to one server in turn, and the directory check after the loop covers them
// together.
TEST_F(ConfigEndpoints, SetConfigRefusesBadInputAndWritesNothing) {
  auto without = [&](const char* member) {
    Json doc = FullConfig();
    doc["NFE"].erase(member);
    // FullConfig supplies the certificate by path only, so the erase above finds no Certificado
    // member; the path has to go for the certificate to be truly absent.
    if (std::string(member) == "Certificado") doc["NFE"].erase("CaminhoCertificado");
    return doc.dump();
  };
  struct Case {
    std::string body, want;
  };
  // Parsing, type and base64 errors are reported before missing members: the CNPJ and "@@@@" rows
  // lack nearly everything, yet get the specific error. A certificate path that cannot be opened
  // is reported as a missing Certificado, whereas /loadconfigjson passes on the open error.
  const Case cases[] = {
      {"", "Conteúdo JSON não pode ser vazio"},
      {"{\"NFE\": ", "Erro ao fazer parsing do JSON: JSON inválido: fim inesperado do texto"},
      {"[1, 2]", "Erro ao fazer parsing do JSON: a configuração deve ser um objeto JSON, não lista"},
      {R"({"NFE": {"CNPJ": 123}})", "Erro ao fazer parsing do JSON: o membro \"NFE.CNPJ\" deve ser texto, não número"},
      {R"({"NFE": {"Certificado": "@@@@"}})", "Erro ao fazer parsing do JSON: illegal base64 data at input byte 0"},
      {without("Documento"), "Campo 'Documento' é obrigatório na seção NFE"},
      {without("CNPJ"), "Campo 'CNPJ' é obrigatório na seção NFE"},
      {without("UF"), "Campo 'UF' é obrigatório na seção NFE"},
      {without("Ambiente"), "Campo 'Ambiente' é obrigatório na seção NFE"},
      {without("Certificado"), "Campo 'Certificado' (binário em base64) é obrigatório na seção NFE"},
      {without("SenhaCertificado"), "Campo 'SenhaCertificado' é obrigatório na seção NFE"},
      {FullConfig({{"CaminhoCertificado", "/nao/existe.pfx"}}).dump(),
       "Campo 'Certificado' (binário em base64) é obrigatório na seção NFE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto res = Post("/setconfig", c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body, Error(c.want));
  }
  // The server creates this directory when it saves, so its absence shows that no refused request
  // reached that step.
  EXPECT_FALSE(fs::exists(srv_.Dir() / "config"));
  // The process must still be answering after the malformed bodies.
  auto health = srv_.Client().Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(ConfigEndpoints, CertificateAsBase64OrWindowsPath) {
  Json b64 = FullConfig({{"Certificado", core::Base64Encode("B64CERT")}});
  // Without the path, the base64 text is the only source of the certificate.
  b64["NFE"].erase("CaminhoCertificado");
  auto res = Post("/setconfig", b64.dump());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(StoredFile()["NFE"]["Certificado"], core::Base64Encode("B64CERT"));

  // A WSL path to the certificate is translated when it is read.
  std::string wsl = "\\\\wsl.localhost\\Debian" + Pfx();
  // The path becomes \\wsl.localhost\Debian\... with backslashes throughout.
  std::replace(wsl.begin(), wsl.end(), '/', '\\');
  res = Post("/setconfig", FullConfig({{"CaminhoCertificado", wsl}}).dump());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  // The first call left B64CERT in the file; the content read through the path must replace it and
  // not be lost in the merge.
  EXPECT_EQ(StoredFile()["NFE"]["Certificado"], core::Base64Encode("PFX\x01\x02"));
  // This path is kept as it was sent and translated only for reading, unlike ArquivoServidoresHom,
  // which is stored translated.
  EXPECT_EQ(StoredFile()["NFE"]["CaminhoCertificado"], wsl);
}

// A member that is sent wins over the file, and one that is not sent keeps its stored value.
TEST_F(ConfigEndpoints, SecondSetConfigMergesIntoTheFile) {
  ASSERT_EQ(Post("/setconfig", FullConfig({{"Serie", "7"}, {"NomeImpressora", "caixa1"}}).dump())->status, 200);
  Json second = FullConfig({{"UF", "SP"}});
  // Tests the merge with a secret: leaving the token out must not erase it, so a client can change
  // UF without sending the token again.
  second["NFE"].erase("TokenNFCe");
  ASSERT_EQ(Post("/setconfig", second.dump())->status, 200);
  Json file = StoredFile();
  EXPECT_EQ(file["NFE"]["UF"], "SP");
  EXPECT_EQ(file["NFE"]["Serie"], "7");
  EXPECT_EQ(file["NFE"]["NomeImpressora"], "caixa1");
  EXPECT_EQ(file["NFE"]["TokenNFCe"], kCSC);
}

TEST_F(ConfigEndpoints, UndecodableFileIsKeptAsideAndReplaced) {
  // In this text the brace and the space are valid and the i at position 3 is the first error,
  // which is the position /getconfig reports.
  WriteText(ConfigFile(), "{ isto não é JSON");
  auto bad = srv_.Client().Get("/getconfig");
  ASSERT_TRUE(bad);
  // Reading only reports the broken file; moving it aside is left to the next /setconfig.
  EXPECT_EQ(bad->status, 404);
  EXPECT_EQ(bad->body, Error("erro ao fazer parsing da configuração: JSON inválido: erro de sintaxe na posição 3"));

  ASSERT_EQ(Post("/setconfig", FullConfig().dump())->status, 200);
  EXPECT_EQ(StoredFile()["NFE"]["CNPJ"], "12345678000199");
  int aside = 0;
  for (const auto& e : fs::directory_iterator(srv_.Dir() / "config")) {
    // The rest of the name varies, so only the prefix is matched. The old text must survive
    // unchanged, since it may hold settings that someone wants to recover.
    if (e.path().filename().string().starts_with("config.json.invalid-")) {
      ++aside;
      EXPECT_EQ(Slurp(e.path()), "{ isto não é JSON");
    }
  }
  EXPECT_EQ(aside, 1);

  // A blank file holds nothing to keep.
  WriteText(ConfigFile(), "\n");
  ASSERT_EQ(Post("/setconfig", FullConfig().dump())->status, 200);
  EXPECT_EQ(StoredFile()["NFE"]["UF"], "PR");
  aside = 0;
  // Adds 1 for anything not called config.json, so a leftover temporary file would be noticed as
  // well. The one expected entry is the copy kept from the first half of the test.
  for (const auto& e : fs::directory_iterator(srv_.Dir() / "config")) aside += e.path().filename() != "config.json";
  EXPECT_EQ(aside, 1);
}

// /setconfig reads the file, merges and writes it back. If two calls overlapped in that sequence,
// the later write would drop the earlier one's member.
TEST_F(ConfigEndpoints, TwentySimultaneousSetConfigsLeaveTheirMerge) {
  // Twenty different members, one per request, so no request can hide the loss of another's value.
  const std::vector<std::pair<std::string, std::string>> members = {
      {"NFE", "ArquivoServidoresHom"}, {"NFE", "ArquivoServidoresProd"}, {"NFE", "TemplateNFCeHTML"},
      {"NFE", "Serie"},                {"NFE", "NomeImpressora"},        {"NFE", "ModeloImpressora"},
      {"NFE", "Saida"},                {"NFE", "LinkLogotipo"},          {"NFE", "QRcode"},
      {"EMAIL", "senha"},              {"EMAIL", "provedor-oauth"},      {"EMAIL", "email"},
      {"EMAIL", "client-id"},          {"EMAIL", "client-secret"},       {"EMAIL", "tenant-id"},
      {"EMAIL", "refresh-token"},      {"EMAIL", "access-token"},        {"EMAIL", "usuario"},
      {"EMAIL", "host"},               {"EMAIL", "porta"}};
  ASSERT_EQ(members.size(), 20u);
  std::atomic<bool> writing{true};
  // Meanwhile /getconfig sees no file or a whole one, never a half-written one.
  auto reader = std::async(std::launch::async, [&] {
    int bad = 0;
    auto c = srv_.Client();
    while (writing) {
      auto r = c.Get("/getconfig");
      // Two answers are acceptable: a 200, or the exact "not found" body while no file exists yet.
      // A half-written file would give a parse error instead.
      if (!r || (r->status != 200 && r->body != Error("configuração não encontrada"))) {
        ADD_FAILURE() << (r ? r->body : "sem resposta");
        ++bad;
      }
    }
    return bad;
  });
  std::vector<std::future<int>> calls;
  for (std::size_t i = 0; i < members.size(); ++i) {
    Json doc = FullConfig();
    // Request 3, for example, sets NFE.Serie to "v3" and request 9 sets EMAIL.senha to "v9". The
    // other members are the same in all requests and cannot conflict.
    doc[members[i].first][members[i].second] = "v" + std::to_string(i);
    // The body is captured by value because doc is destroyed at the end of this iteration, while
    // the call may still be running.
    calls.push_back(std::async(std::launch::async, [this, body = doc.dump()] {
      auto r = srv_.Client().Post("/setconfig", body, "application/json");
      if (!r) ADD_FAILURE() << "sem resposta: " << httplib::to_string(r.error());
      // No answer becomes -1, so it fails the status check below and does not dereference an empty
      // result.
      return r ? r->status : -1;
    }));
  }
  for (auto& f : calls) EXPECT_EQ(f.get(), 200);
  // Cleared only after the last call has finished, so the reader covers the whole period of
  // writing, and before reader.get(), which would otherwise wait forever.
  writing = false;
  EXPECT_EQ(reader.get(), 0);
  Json file = StoredFile();
  for (std::size_t i = 0; i < members.size(); ++i) {
    SCOPED_TRACE(members[i].second);
    // A missing or different value here means that one request overwrote the result of another.
    EXPECT_EQ(file[members[i].first][members[i].second], "v" + std::to_string(i));
  }
  EXPECT_EQ(file["NFE"]["CNPJ"], "12345678000199");
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(srv_.Dir() / "config")) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(ConfigEndpoints, SetConfigEmailRules) {
  // Complete and valid for plain SMTP, so the refusal that follows can only come from the missing
  // main configuration.
  httplib::Headers all = {{"provedor-oauth", "smtp.exemplo.com"}, {"email", "a@b"}, {"smtp-host", "smtp.exemplo.com"},
                          {"porta", "587"}, {"usuario", "u"}, {"senha", kSMTPSenha}};
  auto before = Post("/setconfigemail", "", all);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->status, 400);
  EXPECT_EQ(before->body, Error("Erro: A configuração principal da NFC-e não foi carregada. Por favor, execute "
                                "SetConfig() ou LoadConfigJson() primeiro."));

  // Old values for host and client-id make it visible below that later calls replace them.
  Json stored = FullConfig({}, {{"host", "smtp.antigo"}, {"client-id", "id-antigo"}});
  ASSERT_EQ(Post("/setconfig", stored.dump())->status, 200);

  const std::string missing = "Erro: Parâmetros obrigatórios ausentes. Os campos 'provedor-oauth', 'email', 'host' e 'porta' são sempre obrigatórios.";
  const std::string gmail = "Erro: Para OAuth2 Gmail, os campos 'client-id', 'client-secret' e 'refresh-token' são obrigatórios.";
  const std::string microsoft = "Erro: Para OAuth2 Outlook/Microsoft 365, os campos 'client-id', 'client-secret', 'tenant-id' e 'refresh-token' são obrigatórios.";
  const std::string smtp = "Erro: Para SMTP tradicional, os campos 'usuario' e 'senha' são obrigatórios.";
  // The provider is left out because it decides which further fields are required; a case adds its
  // own.
  const httplib::Headers base = {{"email", "a@b"}, {"smtp-host", "smtp.x"}, {"porta", "587"}};
  auto with = [&](httplib::Headers extra) {
    httplib::Headers h = base;
    // httplib's Headers is a multimap, so insert adds a second entry and does not replace one. The
    // extra headers must not repeat a name from base.
    h.insert(extra.begin(), extra.end());
    return h;
  };
  struct Case {
    std::string name;
    httplib::Headers headers;
    std::string path;
    std::string want;  // "" = success
  };
  // The rows share one server and run in order, so a successful one leaves its values for the
  // later ones and for the final file check. The first row is refused although the file already
  // has host smtp.antigo: required fields must come with the request. The provider is matched
  // without regard to case and also inside a longer name, so "smtp.office365.com" falls under the
  // Microsoft rule.
  const Case cases[] = {
      {"no smtp host: the request's Host header is not taken",
       {{"provedor-oauth", "x"}, {"email", "a@b"}, {"porta", "587"}, {"usuario", "u"}, {"senha", "p"}}, "/setconfigemail", missing},
      {"no port", {{"provedor-oauth", "x"}, {"email", "a@b"}, {"smtp-host", "h"}}, "/setconfigemail", missing},
      {"gmail in mixed case", with({{"provedor-oauth", "GMail.COM"}, {"usuario", "u"}, {"senha", "p"}}), "/setconfigemail", gmail},
      {"gmail complete", with({{"provedor-oauth", "GMail.COM"}, {"client-id", "id"}, {"client-secret", "cs"}, {"refresh-token", "rt"}}),
       "/setconfigemail", ""},
      {"outlook", with({{"provedor-oauth", "outlook.com"}, {"client-id", "id"}, {"client-secret", "cs"}, {"refresh-token", "rt"}}),
       "/setconfigemail", microsoft},
      {"office365", with({{"provedor-oauth", "smtp.office365.com"}}), "/setconfigemail", microsoft},
      {"microsoft", with({{"provedor-oauth", "Microsoft"}, {"client-id", "id"}, {"client-secret", "cs"}, {"tenant-id", "t"},
                          {"refresh-token", "rt"}}), "/setconfigemail", ""},
      {"plain smtp", with({{"provedor-oauth", "smtp.exemplo.com"}, {"usuario", "u"}}), "/setconfigemail", smtp},
      {"plain smtp with host in the query",
       {{"provedor-oauth", "smtp.exemplo.com"}, {"email", "a@b"}, {"porta", "25"}, {"usuario", "u"}, {"senha", kSMTPSenha}},
       "/setconfigemail?host=smtp.query", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = Post(c.path, "", c.headers);
    ASSERT_TRUE(res);
    // An empty want marks success, which has its own status and message.
    if (c.want.empty()) {
      EXPECT_EQ(res->status, 200);
      EXPECT_EQ(res->body, Message("Configuração de e-mail atualizada com sucesso!"));
    } else {
      EXPECT_EQ(res->status, 400);
      EXPECT_EQ(res->body, Error(c.want));
    }
  }
  // The file holds the last call's values; values not sent stay; NFE untouched.
  Json file = StoredFile();
  // The last row sent its host in the query and no smtp-host header, so the query is accepted as a
  // source too.
  EXPECT_EQ(file["EMAIL"]["host"], "smtp.query");
  EXPECT_EQ(file["EMAIL"]["porta"], "25");
  EXPECT_EQ(file["EMAIL"]["provedor-oauth"], "smtp.exemplo.com");
  EXPECT_EQ(file["EMAIL"]["senha"], kSMTPSenha);
  // Set by the "microsoft" row and not sent by the last one, so it shows that a provider change
  // does not clear the earlier provider's values.
  EXPECT_EQ(file["EMAIL"]["tenant-id"], "t");
  // "id-antigo" was replaced by the successful OAuth rows, and the last row then left the new
  // value alone.
  EXPECT_EQ(file["EMAIL"]["client-id"], "id");
  EXPECT_EQ(file["NFE"]["CNPJ"], "12345678000199");
  EXPECT_EQ(file["NFE"]["SenhaCertificado"], kSenha);
}

// Covers the three outcomes of /loadconfig: no certificate part, an unreadable configuration file,
// and a load into memory.
TEST_F(ConfigEndpoints, LoadConfigWithUploadedCertificate) {
  auto c = srv_.Client();
  // An ordinary form field alone does not count as an upload, so the certificate check fails
  // before any file is read.
  auto none = c.Post("/loadconfig", httplib::MultipartFormDataItems{{"senha", "x", "", ""}});
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 400);
  EXPECT_EQ(none->body, Error("Arquivo de certificado não enviado"));

  const std::string missing = (srv_.Dir() / "nao.json").string();
  auto bad = c.Post("/loadconfig", httplib::MultipartFormDataItems{{"certificado", "PFX", "a.pfx", "application/x-pkcs12"},
                                                                   {"path", missing, "", ""}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  const std::string err = "erro ao ler o arquivo JSON: open(" + missing + "): No such file or directory";
  EXPECT_EQ(bad->body, Error("Erro ao carregar configurações: " + err));
  // The log line has two spaces after the colon where the HTTP answer has one, so the two texts
  // cannot share one expected string.
  EXPECT_NE(srv_.Stdout().find("Erro ao carregar configurações:  " + err + "\n"), std::string::npos);

  // Default path "config/config.json", relative to the working directory (here the installation).
  WriteText(srv_.Dir() / "config/config.json", R"({"NFE": {"CNPJ": "1", "UF": "PR"}})");
  // The uploaded file is empty and still accepted: the endpoint requires the part to be present,
  // not to have content. No path field is sent, so the default applies.
  auto ok = c.Post("/loadconfig", httplib::MultipartFormDataItems{{"certificado", "", "vazio.pfx", "application/x-pkcs12"},
                                                                  {"senha", kSenha, "", ""}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, Message("Configurações carregadas com sucesso!"));
  EXPECT_NE(srv_.Stderr().find("Configuração atualizada em memória via parâmetros.\n"), std::string::npos);
  // Memory holds it now; nothing was written.
  auto email = Post("/setconfigemail", "");
  ASSERT_TRUE(email);
  // As in the /setconfig test, this error can only be reached when a main configuration is in
  // memory.
  EXPECT_NE(email->body.find("Parâmetros obrigatórios ausentes"), std::string::npos);
  // Byte-for-byte equality shows that the uploaded certificate and the password were not saved to
  // the file.
  EXPECT_EQ(Slurp(srv_.Dir() / "config/config.json"), R"({"NFE": {"CNPJ": "1", "UF": "PR"}})");
}

TEST_F(ConfigEndpoints, LoadConfigJsonForms) {
  auto c = srv_.Client();
  const std::string pfx = Pfx();
  struct Case {
    std::string name, text;
    int status;
    std::string body;
  };
  // Members may stand at the top level or inside an NFE or NFCE section, and names such as
  // "senhacertificado" are matched without regard to case. The certificate is checked before the
  // password. "UEZY" is base64 for "PFX", so the row without a password gets past the certificate
  // check. An unreadable path is reported with its open error.
  const Case cases[] = {
      {"malformed", "{\"NFE\": [", 400, Error("erro ao fazer parsing do JSON: JSON inválido: fim inesperado do texto")},
      {"flat without certificate", R"({"uf": "PR", "cnpj": "1", "SenhaCertificado": "s"})", 400,
       Error("Certificado não configurado para NFCE")},
      {"without password", R"({"NFCE": {"UF": "PR", "Certificado": "UEZY"}})", 400,
       Error("Senha do certificado não configurado para NFCE")},
      {"unreadable certificate path", R"({"CaminhoCertificado": "/nao/existe.pfx"})", 400,
       Error("erro ao abrir o arquivo .pfx: open(/nao/existe.pfx): No such file or directory")},
      {"flat with path", R"({"uf": "PR", "CaminhoCertificado": ")" + pfx + R"(", "senhacertificado": "s"})", 200,
       Message("Arquivo configurado para NFCE")},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    // Params are sent as an ordinary URL-encoded form, the first of the two encodings the endpoint
    // accepts.
    auto res = c.Post("/loadconfigjson", httplib::Params{{"arquivo", t.text}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, t.status);
    EXPECT_EQ(res->body, t.body);
  }
  // Also as a multipart field.
  auto multipart = c.Post("/loadconfigjson", httplib::MultipartFormDataItems{
                                                 {"arquivo", R"({"NFE": {"Certificado": "UEZY", "SenhaCertificado": "s"}})", "", ""}});
  ASSERT_TRUE(multipart);
  EXPECT_EQ(multipart->status, 200);
  EXPECT_NE(srv_.Stderr().find("Configuração atualizada em memória via JSON.\n"), std::string::npos);
  // Left by the refused row without a certificate. The log writes "nao" without the accent, while
  // the answer to the client has it.
  EXPECT_NE(srv_.Stderr().find("Certificado nao configurado para NFCE\n"), std::string::npos);
  // These loads change memory only; even the successful ones do not create the configuration
  // directory.
  EXPECT_FALSE(fs::exists(srv_.Dir() / "config"));
}

TEST_F(ConfigEndpoints, GzipAndNoSecretInAnyLog) {
  // Together with the FullConfig defaults this puts the certificate, its password, the CSC and the
  // SMTP password into the server, so each has a chance to reach a log.
  Json withEmail = FullConfig({}, {{"senha", kSMTPSenha}});
  ASSERT_EQ(Post("/setconfig", withEmail.dump())->status, 200);
  auto c = srv_.Client();
  // Keeps the client from unpacking the body, so the answer is looked at as it was sent.
  c.set_decompress(false);
  auto res = c.Get("/getconfig", httplib::Headers{{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "gzip");
  // Sends the certificate password and the CSC again with an empty CNPJ, so the log search below
  // covers this request as well.
  auto bad = srv_.Client().Post("/setconfig", FullConfig({{"CNPJ", ""}}).dump(), "application/json");
  ASSERT_TRUE(bad);
  // Form fields may come in the query: the request log masks the secret ones.
  auto kept = srv_.Client();
  // Without keep-alive, /health could travel on another connection and be answered before the
  // /loadconfig line was logged.
  kept.set_keep_alive(true);
  // The password goes in the query, the one place where the request log would copy it along with
  // the address. No path is sent, so the file saved by the first call is loaded.
  auto load = kept.Post("/loadconfig?senha=" + kSenha,
                        httplib::MultipartFormDataItems{{"certificado", "PFX", "a.pfx", "application/x-pkcs12"}});
  ASSERT_TRUE(load);
  EXPECT_EQ(load->status, 200);
  kept.Get("/health");  // same connection: the line of /loadconfig is written before this answer
  EXPECT_NE(srv_.Stdout().find("\"uri\":\"/loadconfig?senha=***\""), std::string::npos);
  std::string logs = srv_.Stdout() + srv_.Stderr();
  // The base64 certificate is searched for too, since that is the form in which it appears in JSON
  // and could be logged. Both output streams are covered.
  for (const std::string& secret : {kSenha, kCSC, kSMTPSenha, core::Base64Encode("PFX\x01\x02")}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace tucano::views::api
