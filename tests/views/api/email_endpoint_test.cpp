// POST /enviaremail against the running binary and the local SMTP server and token endpoint.
#include <gtest/gtest.h>

#include "config/config_json.hpp"
#include "core/base64.hpp"
#include "support/email_local.hpp"
#include "support/server.hpp"

namespace tucano::views::api {
namespace {

using nlohmann::json;
using tucano::test::Ambiente;
using tucano::test::EmailLocal;
using tucano::test::LerEmail;
using tucano::test::TucanoServer;
using tucano::test::WriteText;
using tucano::testing::TestCerts;

// Runs the service with a prepared EMAIL configuration, posts to /enviaremail and compares the
// HTTP answer with what the local mail server recorded. EmailLocal must exist before TucanoServer,
// since its ports go into the configuration or the environment that the service is given. Its
// "auth", "token" and "message" events accumulate while it lives, so tests that loop over cases
// compare counts taken before and after a request. These constants are the credentials in play,
// and SemSegredo searches the service's output for them.
const std::string kSenha = "senha-smtp-S3CRETA";
const std::string kRefresh = "refresh-token-S3CRETO";
const std::string kClientSecret = "client-secret-S3CRETO";
const std::string kAccess = "ya29.token-de-acesso";
const std::string kNovoRefresh = "refresh-token-NOVO-S3CRETO";

// A service whose configuration file (read at start-up) holds this EMAIL section.
TucanoServer::Prepare ComEmail(const json& email) {
  // Captures the section by value because the returned function outlives this call; a reference
  // would dangle when the caller passes a temporary, as the tests do with braced lists.
  return [email](const std::filesystem::path& dir) {
    // The NFE section is the same for every test; the token rotation test reads its CNPJ back to
    // see that rewriting the file keeps other sections.
    json cfg = {{"NFE", {{"UF", "PR"}, {"CNPJ", "12345678000195"}, {"Ambiente", "2"}}}, {"EMAIL", email}};
    WriteText(dir / "config/config.json", cfg.dump(2));
  };
}

void SemSegredo(const std::string& texto) {
  // Substring search, so a secret embedded in a longer text is found too: the wrong password
  // "errada-" + kSenha is caught through kSenha.
  for (const std::string& s : {kSenha, kRefresh, kClientSecret, kAccess, kNovoRefresh}) {
    EXPECT_EQ(texto.find(s), std::string::npos) << s << " in " << texto;
  }
}

class EnviarEmailEndpoint : public ::testing::Test {
 protected:
  // SetUp runs before the test body, so the variable is in place by the time a test constructs its
  // TucanoServer.
  void SetUp() override { env_.Set("TUCANO_TESTE_EMAIL_CA", TestCerts::Get().Path("ca.pem").string()); }
  Ambiente env_;
};

// Plain SMTP with the settings loaded from the configuration file at start-up (user, host and
// port included): with an attachment, without one, and with the default attachment name.
TEST_F(EnviarEmailEndpoint, SendsThroughPlainSMTPFromTheStoredSettings) {
  // Declared before the server because the configuration needs its port; it is also destroyed
  // after the server, so the service never outlives its mail host within the test.
  EmailLocal mail({{"user", "loja"}, {"password", kSenha}});
  TucanoServer srv(ComEmail({{"provedor-oauth", "smtp.exemplo.com"}, {"email", "loja@exemplo.com"}, {"usuario", "loja"},
                             {"senha", kSenha}, {"host", "localhost"}, {"porta", std::to_string(mail.SMTPPort())}}));
  // The explicit length keeps the bytes after the embedded \x00, where a plain C string would
  // stop. It counts 17 written bytes plus the literal's terminating NUL, 18 in all.
  const std::string pdf("%PDF-1.4\n\x00\x01\x02\xFF fim", 18);
  struct Case {
    std::string nome;
    std::string corpo;
    httplib::Headers extra;
    std::string anexo;  // expected attachment name, "" for none
  };
  // The request body decides whether there is an attachment and "nome-anexo" only names it: an
  // empty body yields none even with a name given, and a body without a name becomes "anexo.pdf".
  // The name with a space and a semicolon must survive quoting in the MIME header.
  const Case cases[] = {
      {"com anexo nomeado", pdf, {{"nome-anexo", "35250612345678000195650010000012341000012345-nfce.pdf"}},
       "35250612345678000195650010000012341000012345-nfce.pdf"},
      {"sem anexo", "", {{"nome-anexo", "ignorado.pdf"}}, ""},
      {"nome padrão", pdf, {}, "anexo.pdf"},
      {"nome com espaço e ponto e vírgula", pdf, {{"nome-anexo", "cupom da venda; 1234.pdf"}}, "cupom da venda; 1234.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    // One mail server serves all cases, so the new message is recognised by the count growing by
    // exactly one.
    const std::size_t antes = mail.Eventos("message").size();
    httplib::Headers h = {{"destinatario", "cliente@exemplo.com"},
                          {"assunto", "Nota Fiscal de Consumidor Eletrônica"},
                          {"corpo", "Obrigado pela compra."}};
    h.insert(c.extra.begin(), c.extra.end());
    auto res = srv.Client().Post("/enviaremail", h, c.corpo, "application/pdf");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "{\"message\":\"E-mail enviado com sucesso\"}\n");
    auto msgs = mail.Eventos("message");
    // Fatal on purpose: with no new message, back() below would read an earlier case's message or
    // an empty list.
    ASSERT_EQ(msgs.size(), antes + 1);
    EXPECT_EQ(msgs.back()["rcpt"], json::array({"cliente@exemplo.com"}));
    // The message travelled over TLS even though the provider is plain SMTP; "plain" is about the
    // login, not the connection.
    EXPECT_TRUE(msgs.back()["tls"].get<bool>());
    // The event carries the raw message in base64; it is decoded first and then parsed into
    // headers, body and attachments.
    auto lido = LerEmail(*core::Base64Decode(msgs.back()["data"].get<std::string>()));
    EXPECT_EQ(lido["from"], "loja@exemplo.com");
    EXPECT_EQ(lido["subject"], "Nota Fiscal de Consumidor Eletrônica");
    EXPECT_EQ(lido["body"], "Obrigado pela compra.");
    if (c.anexo.empty()) {
      EXPECT_TRUE(lido["attachments"].empty());
    } else {
      ASSERT_EQ(lido["attachments"].size(), 1u);
      EXPECT_EQ(lido["attachments"][0]["filename"], c.anexo);
      EXPECT_EQ(lido["attachments"][0]["content_type"], "application/pdf");
      // Compared in base64 because the content has bytes such as \xFF that are not valid UTF-8 and
      // cannot stand in a JSON string as they are.
      EXPECT_EQ(lido["attachments"][0]["content"], core::Base64Encode(pdf));
    }
  }
  // Checked once after the loop, so it covers the output of all the cases.
  SemSegredo(srv.Stdout() + srv.Stderr());
}

TEST_F(EnviarEmailEndpoint, GmailFromTheStoredSettings) {
  EmailLocal mail(json{{"token", kAccess}});
  // The stored settings hold no host or port for this provider, so the SMTP and token addresses
  // are pointed at the local server through the environment, before the service starts.
  env_.Set("TUCANO_TESTE_GMAIL_SMTP", "127.0.0.1:" + std::to_string(mail.SMTPPort()));
  env_.Set("TUCANO_TESTE_GMAIL_TOKEN_URL", "https://127.0.0.1:" + std::to_string(mail.TokenPort()) + "/token");
  TucanoServer srv(ComEmail({{"provedor-oauth", "gmail.com"}, {"email", "loja@exemplo.com"}, {"client-id", "id-1"},
                             {"client-secret", kClientSecret}, {"refresh-token", kRefresh}}));
  auto res = srv.Client().Post("/enviaremail", {{"destinatario", "cliente@exemplo.com"}, {"assunto", "NFC-e"}},
                               "<nfeProc/>", "application/xml");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  auto logins = mail.Eventos("auth");
  // A single request logs in twice yet delivers one message, as the count of "message" events
  // below shows.
  ASSERT_EQ(logins.size(), 2u);
  // The XOAUTH2 initial response separates its fields with \x01 and ends with two of them. The
  // literal is split after the first \x01 because the "a" of "auth" is a hex digit and would be
  // absorbed into the escape.
  EXPECT_EQ(*core::Base64Decode(logins[0]["ir"].get<std::string>()),
            "user=loja@exemplo.com\x01" "auth=Bearer " + kAccess + "\x01\x01");
  ASSERT_EQ(mail.Eventos("message").size(), 1u);
  // The log does mention the token, but masked; this confirms the line is written, while
  // SemSegredo confirms the value is not in it.
  EXPECT_NE(srv.Stderr().find("RefreshToken: ***"), std::string::npos) << srv.Stderr();
  SemSegredo(srv.Stdout() + srv.Stderr());
}

// The sender follows "provedor-oauth" compared exactly: a capitalised Google domain is plain SMTP.
TEST_F(EnviarEmailEndpoint, ProviderChoosesTheSender) {
  // The server accepts both the password and the access token, and each configuration below holds
  // both sets of credentials. Either sender could therefore succeed, and only the login mechanism
  // and token request reveal which one ran.
  EmailLocal mail({{"user", "loja"}, {"password", kSenha}, {"token", kAccess}});
  env_.Set("TUCANO_TESTE_GMAIL_SMTP", "127.0.0.1:" + std::to_string(mail.SMTPPort()));
  env_.Set("TUCANO_TESTE_OUTLOOK_SMTP", "127.0.0.1:" + std::to_string(mail.SMTPPort()));
  env_.Set("TUCANO_TESTE_GMAIL_TOKEN_URL", "https://127.0.0.1:" + std::to_string(mail.TokenPort()) + "/token");
  env_.Set("TUCANO_TESTE_OUTLOOK_LOGIN_URL", "https://127.0.0.1:" + std::to_string(mail.TokenPort()));
  struct Case {
    std::string provedor;
    std::string mecanismo;  // of the logins seen
    std::string token;      // path of the token request, "" for none
  };
  // "gmail.com" and "Gmail.com" differ in one letter and expect XOAUTH2 and PLAIN. The three
  // Microsoft domains share one token path, which begins with the configured tenant-id.
  const Case cases[] = {
      {"gmail.com", "XOAUTH2", "/token"},
      {"Gmail.com", "PLAIN", ""},
      {"hotmail.com", "XOAUTH2", "/tenant-1/oauth2/v2.0/token"},
      {"outlook.com", "XOAUTH2", "/tenant-1/oauth2/v2.0/token"},
      {"office365.com", "XOAUTH2", "/tenant-1/oauth2/v2.0/token"},
      {"smtp.exemplo.com", "PLAIN", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.provedor);
    // Positions where this case's events will start; the mail server keeps those of earlier cases.
    const std::size_t logins = mail.Eventos("auth").size(), tokens = mail.Eventos("token").size();
    // A new service per case, since the configuration file is read at start-up.
    TucanoServer srv(ComEmail({{"provedor-oauth", c.provedor}, {"email", "loja@exemplo.com"}, {"client-id", "id-1"},
                               {"client-secret", kClientSecret}, {"tenant-id", "tenant-1"}, {"refresh-token", kRefresh},
                               {"usuario", "loja"}, {"senha", kSenha}, {"host", "localhost"},
                               {"porta", std::to_string(mail.SMTPPort())}}));
    auto res = srv.Client().Post("/enviaremail", {{"destinatario", "cliente@exemplo.com"}}, "", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    auto vistos = mail.Eventos("auth");
    ASSERT_GT(vistos.size(), logins);
    // Looks at each login added by this case without fixing how many there are, as one message may
    // log in more than once.
    for (std::size_t i = logins; i < vistos.size(); ++i) EXPECT_EQ(vistos[i]["mech"], c.mecanismo);
    auto pedidos = mail.Eventos("token");
    // The plain SMTP cases must make no token request at all, so the count stays at its earlier
    // value.
    ASSERT_EQ(pedidos.size(), tokens + (c.token.empty() ? 0 : 1));
    if (!c.token.empty()) {
      EXPECT_EQ(pedidos.back()["path"], c.token);
    }
    SemSegredo(srv.Stdout() + srv.Stderr());
  }
}

// A 1.6 KB body (one line) used to be refused by the server as "Line too long" and answered 500.
TEST_F(EnviarEmailEndpoint, LongBodyIsDelivered) {
  EmailLocal mail({{"user", "loja"}, {"password", kSenha}});
  TucanoServer srv(ComEmail({{"provedor-oauth", "smtp.exemplo.com"}, {"email", "loja@exemplo.com"}, {"usuario", "loja"},
                             {"senha", kSenha}, {"host", "localhost"}, {"porta", std::to_string(mail.SMTPPort())}}));
  // The phrase is 58 bytes in UTF-8, so the loop stops after 28 repeats, at 1624 bytes, and 1623
  // remain once the final space is dropped.
  std::string corpo;
  while (corpo.size() < 1600) corpo += "Obrigado pela compra na Padaria São João. Volte sempre! ";
  corpo.pop_back();  // a header value ends at its last non-blank character
  auto res = srv.Client().Post("/enviaremail", {{"destinatario", "cliente@exemplo.com"}, {"assunto", "NFC-e"},
                                                {"corpo", corpo}}, "", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200) << res->body;
  auto msgs = mail.Eventos("message");
  ASSERT_EQ(msgs.size(), 1u);
  // The body is compared after MIME decoding, so the sender may fold or encode the long line for
  // transport as long as the text comes back identical.
  EXPECT_EQ(LerEmail(*core::Base64Decode(msgs[0]["data"].get<std::string>()))["body"], corpo);
}

// Microsoft 365 rotates the refresh token: the new one replaces the old in the configuration file
// (whole, readable JSON, mode 0600) and in memory, so the next message asks with it.
TEST_F(EnviarEmailEndpoint, OutlookKeepsTheRotatedRefreshToken) {
  // The token endpoint gives this same answer to each request: an access token the mail server
  // accepts, plus a new refresh token.
  EmailLocal mail({{"token", kAccess},
                   {"token_body", json({{"access_token", kAccess}, {"refresh_token", kNovoRefresh}}).dump()}});
  env_.Set("TUCANO_TESTE_OUTLOOK_SMTP", "127.0.0.1:" + std::to_string(mail.SMTPPort()));
  env_.Set("TUCANO_TESTE_OUTLOOK_LOGIN_URL", "https://127.0.0.1:" + std::to_string(mail.TokenPort()));
  TucanoServer srv(ComEmail({{"provedor-oauth", "outlook.com"}, {"email", "loja@exemplo.com"}, {"client-id", "id-1"},
                             {"client-secret", kClientSecret}, {"tenant-id", "tenant-1"}, {"refresh-token", kRefresh}}));
  // The first pass sends the stored refresh token and receives the new one; the second, on the
  // same running service, must send the new one.
  for (int i = 0; i < 2; ++i) {
    auto res = srv.Client().Post("/enviaremail", {{"destinatario", "cliente@exemplo.com"}, {"assunto", "NFC-e"}}, "",
                                 "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
  }
  auto pedidos = mail.Eventos("token");
  // Two messages make two token requests, which is what lets the second request show the refresh
  // token held in memory.
  ASSERT_EQ(pedidos.size(), 2u);
  // The surrounding "&" match the whole parameter, so a token with extra characters before or
  // after it would not pass.
  EXPECT_NE(pedidos[0]["body"].get<std::string>().find("&refresh_token=" + kRefresh + "&"), std::string::npos);
  EXPECT_NE(pedidos[1]["body"].get<std::string>().find("&refresh_token=" + kNovoRefresh + "&"), std::string::npos);
  EXPECT_NE(pedidos[0]["body"].get<std::string>().find("client_secret=" + kClientSecret), std::string::npos);
  const auto arquivo = srv.Dir() / "config/config.json";
  // Parsing throws on truncated or mixed content, so a partly written file fails the test here.
  auto gravado = json::parse(tucano::test::Slurp(arquivo));
  EXPECT_EQ(gravado["EMAIL"]["refresh-token"], kNovoRefresh);
  EXPECT_EQ(gravado["EMAIL"]["client-secret"], kClientSecret);
  EXPECT_EQ(gravado["NFE"]["CNPJ"], "12345678000195");
  // The mask keeps only the permission bits, and equality means exactly 0600: any group or other
  // access fails, as does a missing owner bit.
  EXPECT_EQ(std::filesystem::status(arquivo).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_NE(srv.Stderr().find("Novo refresh token do e-mail gravado no arquivo de configuração."), std::string::npos)
      << srv.Stderr();
  SemSegredo(srv.Stdout() + srv.Stderr());
}

TEST_F(EnviarEmailEndpoint, Failures) {
  EmailLocal mail({{"user", "loja"}, {"password", kSenha}});
  struct Case {
    std::string nome;
    json email;
    std::string want;
  };
  // The first two cases lack a host and get the same message, the second despite its client-id and
  // refresh token, which plain SMTP does not use. The third has no "provedor-oauth" and still goes
  // through SMTP, reaching the server and passing its 535 reply on to the caller.
  const Case cases[] = {
      {"sem configuração de e-mail", json::object(), "Erro ao enviar o e-mail: configuração de email não encontrada"},
      {"Gmail com G maiúsculo usa SMTP simples, sem host", {{"provedor-oauth", "Gmail.com"}, {"email", "a@b"}, {"client-id", "x"}, {"refresh-token", kRefresh}},
       "Erro ao enviar o e-mail: configuração de email não encontrada"},
      {"senha errada",
       {{"email", "loja@exemplo.com"}, {"usuario", "loja"}, {"senha", "errada-" + kSenha}, {"host", "localhost"},
        {"porta", std::to_string(mail.SMTPPort())}},
       "Erro ao enviar o e-mail: falha na autenticação SMTP: Login denied (servidor: 535 5.7.8 Authentication "
       "credentials invalid)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    TucanoServer srv(ComEmail(c.email));
    auto res = srv.Client().Post("/enviaremail", {{"destinatario", "cliente@exemplo.com"}}, "", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 500);
    // The whole body is compared, built through the JSON library so that escaping matches, with
    // the newline that ends the service's answers.
    EXPECT_EQ(res->body, json({{"error", c.want}}).dump() + "\n");
    // Error texts are the likeliest place for a credential to surface, so the response is searched
    // along with the logs.
    SemSegredo(res->body + srv.Stdout() + srv.Stderr());
  }
  // The mail server is shared by the cases, so one check at the end shows that none of them
  // delivered anything.
  EXPECT_TRUE(mail.Eventos("message").empty());
}

}  // namespace
}  // namespace tucano::views::api
