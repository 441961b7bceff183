// The three senders against a real SMTP server (aiosmtpd with STARTTLS and AUTH) and a local
// HTTPS token endpoint, both on loopback with the test CA's server certificate.
#include "email/enviar_email.hpp"

#include <cstdlib>
#include <regex>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "email/configuracao.hpp"
#include "email/transporte.hpp"
#include "support/email_local.hpp"

namespace tucano::email {
namespace {

using nlohmann::json;
using tucano::test::Ambiente;
using tucano::test::EmailLocal;
using tucano::test::LerEmail;
using tucano::testing::TestCerts;

// Logs and SemSegredo search for these texts literally, so each one is distinctive enough not to
// turn up by chance. A new secret has to be added to the lists in both.
const std::string kSenha = "senha-smtp-S3CRETA";
const std::string kClientSecret = "client-secret-S3CRETO";
const std::string kRefresh = "refresh-token-S3CRETO";
const std::string kAccess = "ya29.token-de-acesso";  // what the local token endpoint hands out
const std::string kNovoRefresh = "refresh-token-NOVO-S3CRETO";
// Sending through Microsoft 365's SMTP server and a fresh refresh token, form-encoded.
const std::string kEscopoOutlook = "https%3A%2F%2Foutlook.office.com%2FSMTP.Send+offline_access";

// Fixture that points the mail code at local servers through environment variables and wraps each
// send in a check of its output. gtest builds a new fixture for each test, so env_ starts afresh.
// The Configuracao test at the end stops if one of these variables is still set, so what is set
// through env_ must end with the fixture.
class Senders : public ::testing::Test {
 protected:
  // The local servers use a certificate issued by the test CA, which verifies only while this
  // variable names the CA.
  void SetUp() override { env_.Set("TUCANO_TESTE_EMAIL_CA", TestCerts::Get().Path("ca.pem").string()); }

  // Gmail and Microsoft 365 pointed at `mail`.
  void Provedores(const EmailLocal& mail, const std::string& host = "127.0.0.1") {
    // The ports come from the running server, so the variables can be set only once mail exists,
    // and again for each new server.
    const std::string smtp = host + ":" + std::to_string(mail.SMTPPort());
    const std::string https = "https://" + host + ":" + std::to_string(mail.TokenPort());
    env_.Set("TUCANO_TESTE_GMAIL_SMTP", smtp);
    env_.Set("TUCANO_TESTE_OUTLOOK_SMTP", smtp);
    // Gmail's variable holds the complete token URL. Outlook's holds the base alone, since the
    // sender adds a path containing the tenant.
    env_.Set("TUCANO_TESTE_GMAIL_TOKEN_URL", https + "/token");
    env_.Set("TUCANO_TESTE_OUTLOOK_LOGIN_URL", https);
  }

  // The address in Email is the sender of the message, while Usuario is the name used to log in.
  // The two differ so that a mix-up would show.
  static config::EmailConfig Plain(const std::string& host, int port, const std::string& senha = kSenha) {
    config::EmailConfig c;
    c.Email = "loja@exemplo.com";
    c.Usuario = "loja";
    c.Senha = senha;
    c.Host = host;
    c.Port = std::to_string(port);
    return c;
  }
  // One configuration serves both providers; the tenant shows up only in the path of Outlook's
  // token request.
  static config::EmailConfig OAuth(const std::string& provedor) {
    config::EmailConfig c;
    c.ProvedorOAuth = provedor;
    c.Email = "loja@exemplo.com";
    c.ClientID = "client-id-1";
    c.ClientSecret = kClientSecret;
    c.TenantID = "tenant-1";
    c.RefreshToken = kRefresh;
    return c;
  }

  // Runs `f` capturing standard output and error; both must be free of every secret.
  template <typename F>
  std::string Logs(F&& f) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // A failed ASSERT inside f returns from the lambda alone, so both captures are still ended
    // below and the calling test goes on. Calls must not be nested, because gtest allows one
    // capture per stream at a time.
    f();
    std::string out = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    for (const std::string& s : {kSenha, kClientSecret, kRefresh, kAccess, kNovoRefresh}) {
      EXPECT_EQ(out.find(s), std::string::npos) << s << " in " << out;
    }
    return out;
  }

  // For texts that are not printed and so escape the check in Logs, such as the error messages
  // returned to the caller.
  static void SemSegredo(const std::string& texto) {
    for (const std::string& s : {kSenha, kClientSecret, kRefresh, kAccess, kNovoRefresh}) {
      EXPECT_EQ(texto.find(s), std::string::npos) << s << " in " << texto;
    }
  }

  Ambiente env_;
};

// The explicit length 12 is 9 bytes of text and line feed plus the three binary ones; without it
// the string would end at the NUL. ConfereMensagem finds the expected content by file name.
const Anexos kAnexos{{"nota.pdf", std::string("%PDF-1.4\n\x00\x01\xFF", 12)}, {"nota.xml", "<nfeProc/>"}};

// The message as received equals the one criarMessagem writes, with the boundary it chose.
void ConfereMensagem(const json& recebida, const std::string& remetente) {
  // The server reports the raw message in Base64, since a JSON string could not carry arbitrary
  // bytes.
  auto bytes = core::Base64Decode(recebida["data"].get<std::string>());
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(recebida["from"], remetente);
  EXPECT_EQ(recebida["rcpt"], json::array({"cliente@exemplo.com"}));
  EXPECT_TRUE(recebida["tls"].get<bool>() || recebida.contains("plain"));
  std::smatch m;
  // The boundary is 60 hexadecimal digits chosen anew for each message, so it has to be read from
  // the one received.
  ASSERT_TRUE(std::regex_search(*bytes, m, std::regex("boundary=([0-9a-f]{60})")));
  auto lido = LerEmail(*bytes);
  EXPECT_EQ(lido["subject"], "Nota Fiscal de Consumidor Eletrônica");
  EXPECT_EQ(lido["body"], "Segue a nota.\r\n.linha com ponto\r\n");
  ASSERT_EQ(lido["attachments"].size(), 2u);
  for (const auto& a : lido["attachments"]) EXPECT_EQ(a["content"], core::Base64Encode(kAnexos.at(a["filename"])));
  // The exact text: the body's bare line feed became CRLF, the leading dot arrived unstuffed.
  // Boundary, Date and Message-ID are those of the message received.
  auto esperada = criarMessagem({"cliente@exemplo.com"}, remetente, "Nota Fiscal de Consumidor Eletrônica",
                                "Segue a nota.\r\n.linha com ponto\r\n", kAnexos);
  ASSERT_TRUE(esperada.has_value());
  // Replaces each run of 60 hexadecimal digits, which covers the header and the separators between
  // parts alike. The test's subject, body and attachments must therefore contain no such run
  // themselves.
  std::string igual = std::regex_replace(*esperada, std::regex("[0-9a-f]{60}"), m[1].str());
  // The pattern stops at the carriage return, so exactly one header line is exchanged. With these
  // lines taken from the received message, the rest must agree byte for byte, the order of headers
  // included.
  for (const char* cabecalho : {"Date: [^\r]*\r\n", "Message-ID: [^\r]*\r\n"}) {
    std::smatch recebido;
    ASSERT_TRUE(std::regex_search(*bytes, recebido, std::regex(cabecalho)));
    igual = std::regex_replace(igual, std::regex(cabecalho), recebido[0].str());
  }
  EXPECT_EQ(*bytes, igual);
}

constexpr const char* kAssunto = "Nota Fiscal de Consumidor Eletrônica";
// In SMTP a line with a single dot ends the message, so a leading dot is doubled in transit and
// reduced again by the receiver. The second line would gain or lose a dot if that went wrong.
constexpr const char* kCorpo = "Segue a nota.\n.linha com ponto\n";

TEST_F(Senders, PlainSMTPOverSTARTTLSChecksTheLoginThenSends) {
  // 127.0.0.2 is not one of the loopback names: TLS is required there, and the certificate names it.
  for (const std::string host : {"127.0.0.2", "localhost"}) {
    SCOPED_TRACE(host);
    EmailLocal mail({{"host", host == "localhost" ? "127.0.0.1" : host}, {"user", "loja"}, {"password", kSenha}});
    std::string logs = Logs([&] {
      auto r = SendEmail({"cliente@exemplo.com"}, kAssunto, kCorpo, kAnexos, Plain(host, mail.SMTPPort()));
      ASSERT_TRUE(r.has_value()) << r.error().Message();
    });
    EXPECT_NE(logs.find("E-mail enviado com sucesso para [cliente@exemplo.com] via " + host + ":" +
                        std::to_string(mail.SMTPPort())),
              std::string::npos)
        << logs;
    // A failed STARTTLS is logged as a warning starting with Aviso, so its absence shows that TLS
    // was set up without trouble.
    EXPECT_EQ(logs.find("Aviso"), std::string::npos) << logs;
    auto logins = mail.Eventos("auth");
    ASSERT_EQ(logins.size(), 2u);  // one session checks the login, the second sends
    // Comparing the whole object requires PLAIN, TLS and success of both logins at once.
    for (const auto& l : logins) EXPECT_EQ(l, json({{"event", "auth"}, {"mech", "PLAIN"}, {"tls", true}, {"ok", true}}));
    auto msgs = mail.Eventos("message");
    ASSERT_EQ(msgs.size(), 1u);
    ConfereMensagem(msgs[0], "loja@exemplo.com");
  }
}

// A server on loopback without STARTTLS gets the login in the clear; any other host does not.
TEST_F(Senders, PlainLoginWithoutTLSOnlyOnLoopback) {
  {
    // Both settings are needed: tls off removes STARTTLS, and auth_tls off makes the server offer
    // AUTH without it. With the first alone there would be no login to try, as in the semAuth case
    // further down.
    EmailLocal mail({{"user", "loja"}, {"password", kSenha}, {"auth_tls", false}, {"tls", false}});
    std::string logs = Logs([&] {
      auto r = SendEmail({"cliente@exemplo.com"}, kAssunto, kCorpo, kAnexos, Plain("127.0.0.1", mail.SMTPPort()));
      ASSERT_TRUE(r.has_value()) << r.error().Message();
    });
    // Missing STARTTLS is a warning and not an error here; whether the login may go ahead is
    // decided afterwards from the host.
    EXPECT_NE(logs.find("Aviso: Falha ao iniciar TLS: o servidor não oferece STARTTLS"), std::string::npos) << logs;
    ASSERT_EQ(mail.Eventos("message").size(), 1u);
    EXPECT_FALSE(mail.Eventos("auth")[0]["tls"].get<bool>());
  }
  EmailLocal mail({{"host", "127.0.0.2"}, {"user", "loja"}, {"password", kSenha}, {"auth_tls", false}, {"tls", false}});
  Result<void> r;
  std::string logs = Logs([&] {
    r = SendEmail({"cliente@exemplo.com"}, kAssunto, kCorpo, kAnexos, Plain("127.0.0.2", mail.SMTPPort()));
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(),
            "falha na autenticação SMTP: conexão sem criptografia: a senha só é enviada sem TLS a um servidor em "
            "loopback");
  EXPECT_NE(logs.find("Aviso: Falha ao iniciar TLS: o servidor não oferece STARTTLS"), std::string::npos) << logs;
  EXPECT_TRUE(mail.Eventos().empty());  // no AUTH, no message
}

TEST_F(Senders, PlainSMTPFailures) {
  EmailLocal mail({{"user", "loja"}, {"password", kSenha}});
  EmailLocal semAuth(json{{"tls", false}});  // AUTH is offered only after TLS
  // Nothing in this test listens on that port, so the connection is refused at once.
  const int fechada = tucano::test::FreePort();
  struct Case {
    std::string nome;
    config::EmailConfig cfg;
    std::string want;  // the whole message, or its beginning when it ends in "..."
    // Applies when a case gives no recipients of its own. Writing an empty pair of braces there,
    // as the last case does, means an empty list and not this default.
    std::vector<std::string> destinatarios = {"cliente@exemplo.com"};
  };
  // The wrong password contains the right one, so SemSegredo would also notice it in a message. In
  // the address with a line break, CR and LF are expected in escaped form, which keeps the error
  // on one line.
  const std::vector<Case> cases = {
      {"senha errada", Plain("localhost", mail.SMTPPort(), "errada-" + kSenha),
       "falha na autenticação SMTP: Login denied (servidor: 535 5.7.8 Authentication credentials invalid)"},
      {"porta fechada", Plain("127.0.0.1", fechada),
       "falha ao conectar ao servidor SMTP 127.0.0.1:" + std::to_string(fechada) + ": Failed to connect to 127.0.0.1 port " +
           std::to_string(fechada) + "..."},
      {"servidor sem AUTH", Plain("localhost", semAuth.SMTPPort()), "falha na autenticação SMTP: o servidor não oferece AUTH"},
      {"host com caminho", Plain("smtp.exemplo.com/x", 25), "falha ao conectar ao servidor SMTP smtp.exemplo.com/x:25: host SMTP inválido: \"smtp.exemplo.com/x\""},
      {"destinatário com CRLF", Plain("localhost", mail.SMTPPort()),
       "endereço de e-mail inválido: \"a@b\\r\\nRCPT TO:<c@d>\"", {"a@b\r\nRCPT TO:<c@d>"}},
      {"destinatário vazio", Plain("localhost", mail.SMTPPort()), "endereço de e-mail inválido: \"\"", {""}},
      {"sem destinatário", Plain("localhost", mail.SMTPPort()), "nenhum destinatário informado", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    Result<void> r;
    // The returned text is not needed; the call goes through Logs for its check that no secret is
    // printed.
    Logs([&] { r = SendEmail(c.destinatarios, "s", "b", {}, c.cfg); });
    ASSERT_FALSE(r.has_value());
    // The three dots are a mark of this table and are cut off before comparing. They are used
    // where the rest of the text comes from libcurl and may vary.
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(r.error().Message().starts_with(c.want.substr(0, c.want.size() - 3))) << r.error().Message();
    } else {
      EXPECT_EQ(r.error().Message(), c.want);
    }
    SemSegredo(r.error().Message());
  }
  // Checked after the loop because the cases share both servers: not one of them may have led to a
  // message.
  EXPECT_TRUE(mail.Eventos("message").empty());
  EXPECT_TRUE(semAuth.Eventos().empty());
}

// The server's certificate must be valid for the host name with the trusted CAs.
TEST_F(Senders, UntrustedCertificateStopsBeforeTheLogin) {
  EmailLocal mail({{"user", "loja"}, {"password", kSenha}, {"token", kAccess}});
  EmailLocal outroNome({{"host", "127.0.0.3"}, {"token", kAccess}});  // an address the certificate does not name
  // Gmail's token request still goes to mail, whose certificate fits its address, so the later
  // failure can only come from the SMTP step.
  Provedores(mail);
  env_.Unset("TUCANO_TESTE_EMAIL_CA");
  Result<void> plain, gmail;
  std::string logs = Logs([&] {
    plain = SendEmail({"cliente@exemplo.com"}, "s", "b", {}, Plain("127.0.0.1", mail.SMTPPort()));
    // The CA is trusted again before the second send. The first failure is thus about the issuer,
    // the second about the host name alone.
    env_.Set("TUCANO_TESTE_EMAIL_CA", TestCerts::Get().Path("ca.pem").string());
    env_.Set("TUCANO_TESTE_GMAIL_SMTP", "127.0.0.3:" + std::to_string(outroNome.SMTPPort()));
    gmail = SendGmailEmail({"cliente@exemplo.com"}, "s", "b", {}, OAuth("gmail.com"));
  });
  ASSERT_FALSE(plain.has_value());
  EXPECT_TRUE(plain.error().Message().starts_with("falha na autenticação SMTP: SSL certificate problem: ")) << plain.error().Message();
  EXPECT_NE(logs.find("Aviso: Falha ao iniciar TLS: SSL certificate problem"), std::string::npos) << logs;
  ASSERT_FALSE(gmail.has_value());
  // The Gmail sender returns the TLS failure directly, where the plain one logs a warning first
  // and fails at the login.
  EXPECT_TRUE(gmail.error().Message().starts_with("falha ao iniciar TLS do Gmail: SSL: no alternative certificate "
                                                   "subject name matches target host name '127.0.0.3'"))
      << gmail.error().Message();
  EXPECT_TRUE(mail.Eventos("auth").empty());
  EXPECT_TRUE(outroNome.Eventos("auth").empty());
}

TEST_F(Senders, GmailRefreshesTheTokenAndSendsWithXOAUTH2) {
  EmailLocal mail(json{{"token", kAccess}});
  Provedores(mail);
  std::string logs = Logs([&] {
    auto r = SendGmailEmail({"cliente@exemplo.com"}, kAssunto, kCorpo, kAnexos, OAuth("gmail.com"));
    ASSERT_TRUE(r.has_value()) << r.error().Message();
  });
  auto tokens = mail.Eventos("token");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0]["path"], "/token");
  EXPECT_EQ(tokens[0]["content_type"], "application/x-www-form-urlencoded");
  // The body is compared as text, so the order of the fields counts. The secrets consist of
  // letters, digits and hyphens, which form encoding leaves unchanged.
  EXPECT_EQ(tokens[0]["body"], "grant_type=refresh_token&refresh_token=" + kRefresh +
                                   "&client_id=client-id-1&client_secret=" + kClientSecret);
  auto logins = mail.Eventos("auth");
  // Two logins against a single token request: one access token serves both the session that
  // checks the login and the one that sends.
  ASSERT_EQ(logins.size(), 2u);
  for (const auto& l : logins) {
    EXPECT_EQ(l["mech"], "XOAUTH2");
    EXPECT_TRUE(l["tls"].get<bool>());
    // In XOAUTH2 each field ends with the byte 1, and a further one closes the text. The literal
    // is split after \x01 because the a of auth is a hexadecimal digit and would be read as part
    // of the escape.
    EXPECT_EQ(*core::Base64Decode(l["ir"].get<std::string>()),
              "user=loja@exemplo.com\x01" "auth=Bearer " + kAccess + "\x01\x01");
  }
  auto msgs = mail.Eventos("message");
  ASSERT_EQ(msgs.size(), 1u);
  ConfereMensagem(msgs[0], "loja@exemplo.com");
  // These are fragments, because what follows Context and Expiry is not fixed. The query of the
  // authorisation URL is listed by parameter name in alphabetical order, and both secrets must
  // appear masked.
  for (const char* linha : {"Obtendo Access Token para Gmail...", "Context: ", "ClientSecret: ***", "RefreshToken: ***",
                            "AuthURL: https://accounts.google.com/o/oauth2/auth?access_type=offline&client_id=client-id-1&"
                            "redirect_uri=https%3A%2F%2Fdevelopers.google.com%2Foauthplayground&response_type=code&"
                            "scope=https%3A%2F%2Fmail.google.com%2F&state=state-token",
                            "Access Token obtido com sucesso. Expiry: ", "E-mail enviado com sucesso via Gmail!"}) {
    EXPECT_NE(logs.find(linha), std::string::npos) << linha << "\n" << logs;
  }
}

TEST_F(Senders, OutlookTakesTheTenantTokenAndSendsInOneSession) {
  EmailLocal mail(json{{"token", kAccess}});
  Provedores(mail);
  Logs([&] {
    auto r = SendOutlookEmail({"cliente@exemplo.com"}, kAssunto, kCorpo, kAnexos, OAuth("outlook.com"));
    ASSERT_TRUE(r.has_value()) << r.error().Message();
  });
  auto tokens = mail.Eventos("token");
  ASSERT_EQ(tokens.size(), 1u);
  // The tenant from the configuration becomes the first part of the path, added to the base
  // address set in Provedores.
  EXPECT_EQ(tokens[0]["path"], "/tenant-1/oauth2/v2.0/token");
  EXPECT_EQ(tokens[0]["content_type"], "application/x-www-form-urlencoded");
  // Here the fields are in alphabetical order, unlike in the Gmail request. The scope is compared
  // in its encoded form.
  EXPECT_EQ(tokens[0]["body"], "client_id=client-id-1&client_secret=" + kClientSecret +
                                   "&grant_type=refresh_token&refresh_token=" + kRefresh + "&scope=" + kEscopoOutlook);
  auto logins = mail.Eventos("auth");
  // Only one login: this sender has no separate session to check it first.
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(*core::Base64Decode(logins[0]["ir"].get<std::string>()),
            "user=loja@exemplo.com\x01" "auth=Bearer " + kAccess + "\x01\x01");
  auto msgs = mail.Eventos("message");
  ASSERT_EQ(msgs.size(), 1u);
  ConfereMensagem(msgs[0], "loja@exemplo.com");
}

// Microsoft rotates the refresh token: the new one is handed over (also when the send then fails),
// and never logged or shown. Without a client secret (a public client) the form has none.
TEST_F(Senders, OutlookHandsOverTheRotatedRefreshToken) {
  // Replaces the token endpoint's answer so that it can carry a new refresh token next to the
  // access token.
  const std::string comNovo = json({{"access_token", kAccess}, {"token_type", "Bearer"}, {"expires_in", 3599},
                                    {"refresh_token", kNovoRefresh}}).dump();
  struct Case {
    std::string nome;
    json servidor;
    std::string clientSecret;
    std::string novo;  // handed over, "" for nothing
    bool enviado;
  };
  // In the second case the SMTP server accepts only the token outro while the endpoint hands out
  // another, so the login fails after the new refresh token has arrived. In the third the answer
  // repeats the token already configured, which is no change and must not be reported.
  const Case cases[] = {
      {"token novo", {{"token", kAccess}, {"token_body", comNovo}}, kClientSecret, kNovoRefresh, true},
      {"token novo, SMTP recusa", {{"token", "outro"}, {"token_body", comNovo}}, kClientSecret, kNovoRefresh, false},
      {"o mesmo token", {{"token", kAccess}, {"token_body", json({{"access_token", kAccess}, {"refresh_token", kRefresh}}).dump()}},
       kClientSecret, "", true},
      {"cliente público, sem token novo", {{"token", kAccess}}, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    EmailLocal mail(c.servidor);
    Provedores(mail);
    config::EmailConfig cfg = OAuth("outlook.com");
    cfg.ClientSecret = c.clientSecret;
    // A list and not a single string, so that a second call, or a call with an empty token, would
    // make the comparison fail.
    std::vector<std::string> entregues;
    Result<void> r;
    Logs([&] {
      r = SendOutlookEmail({"cliente@exemplo.com"}, "s", "b", {}, cfg,
                           [&](const std::string& novo) { entregues.push_back(novo); });
    });
    EXPECT_EQ(r.has_value(), c.enviado);
    // A failed send has an error text of its own, which must not reveal the new token either.
    if (!r) SemSegredo(r.error().Message());
    EXPECT_EQ(entregues, c.novo.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.novo});
    auto tokens = mail.Eventos("token");
    ASSERT_EQ(tokens.size(), 1u);
    const std::string segredo = c.clientSecret.empty() ? "" : "&client_secret=" + c.clientSecret;
    EXPECT_EQ(tokens[0]["body"], "client_id=client-id-1" + segredo + "&grant_type=refresh_token&refresh_token=" +
                                     kRefresh + "&scope=" + kEscopoOutlook);
  }
}

// Bodies a mail server refused when sent as one long 8-bit line ("Line too long"): 1.6 KB on one
// line and 10 KB of text arrive and read back exactly.
TEST_F(Senders, LongBodiesAreAcceptedAndReadBackExactly) {
  // The loop adds a text of 42 bytes until 1600 are reached: 39 copies, 1638 bytes without a line
  // break. SMTP allows 1000 bytes per line with its CRLF, so the sender has to encode the body to
  // get it through.
  std::string linha;
  while (linha.size() < 1600) linha += "Obrigado pela preferência, volte sempre! ";
  // The lines already end in CRLF, because a bare line feed would come back as CRLF and the
  // comparison with the original would fail.
  std::string dezK;
  for (int i = 0; dezK.size() < 10 * 1024; ++i) {
    dezK += "Item " + std::to_string(i) + ": Pão francês 0,350 kg = R$ 5,22; " + std::string(120, '-') + "\r\n";
  }
  EmailLocal mail({{"user", "loja"}, {"password", kSenha}});
  for (const std::string& corpo : {linha, dezK}) {
    SCOPED_TRACE(corpo.size());
    Logs([&] {
      auto r = SendEmail({"cliente@exemplo.com"}, kAssunto, corpo, kAnexos, Plain("localhost", mail.SMTPPort()));
      ASSERT_TRUE(r.has_value()) << r.error().Message();
    });
    auto msgs = mail.Eventos("message");
    ASSERT_FALSE(msgs.empty());
    // The server is shared by both bodies, so the last message is the one just sent.
    auto lido = LerEmail(*core::Base64Decode(msgs.back()["data"].get<std::string>()));
    EXPECT_EQ(lido["body"], corpo);
    EXPECT_EQ(lido["defects"], json::array());
  }
  // Two messages for two bodies: neither was sent twice.
  EXPECT_EQ(mail.Eventos("message").size(), 2u);
}

// Token endpoint answers and SMTP refusals of the OAuth senders, with their messages; the
// endpoint below echoes the request (secrets included) into its error answer.
TEST_F(Senders, OAuthFailures) {
  const std::string revogado = R"({"error": "invalid_grant", "error_description": "Token has been expired or revoked."})";
  struct Case {
    std::string nome;
    json servidor;
    bool gmail;
    std::string want;  // whole message, or its beginning when it ends in "..."
  };
  // For a refused token, the Gmail sender takes error and description out of a JSON answer, while
  // the Outlook sender quotes the answer as it came. When the answer echoes the request, the
  // secrets in it become *** and the other fields stay readable.
  const std::vector<Case> cases = {
      {"Gmail: refresh token revogado", {{"token_status", 400}, {"token_body", revogado}}, true,
       "falha ao obter access token do Gmail: falha ao obter novo token do Gmail: o provedor recusou o token (status "
       "400): invalid_grant: Token has been expired or revoked."},
      {"Gmail: resposta ecoando o pedido", {{"token_status", 401}, {"token_body", "recusado: "}, {"token_echo", true}}, true,
       "falha ao obter access token do Gmail: falha ao obter novo token do Gmail: o provedor recusou o token (status "
       "401): recusado: grant_type=refresh_token&refresh_token=***&client_id=client-id-1&client_secret=***"},
      {"Gmail: sem access_token", {{"token_body", R"({"token_type": "Bearer"})"}}, true,
       "falha ao obter access token do Gmail: falha ao obter novo token do Gmail: resposta sem access_token"},
      {"Gmail: token recusado pelo SMTP", {{"token", "outro"}}, true, "falha na autenticação SMTP do Gmail: Login denied..."},
      {"Outlook: 400", {{"token_status", 400}, {"token_body", revogado}}, false,
       "erro ao obter token do Outlook: token request failed: " + revogado},
      {"Outlook: resposta ecoando o pedido", {{"token_status", 400}, {"token_body", "x "}, {"token_echo", true}}, false,
       "erro ao obter token do Outlook: token request failed: x client_id=client-id-1&client_secret=***&"
       "grant_type=refresh_token&refresh_token=***&scope=" + kEscopoOutlook},
      {"Outlook: JSON inválido", {{"token_body", "{"}}, false, "erro ao obter token do Outlook: JSON inválido..."},
      {"Outlook: token recusado pelo SMTP", {{"token", "outro"}}, false, "falha na autenticação OAuth2 SMTP: Login denied..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nome);
    // The answer of the token endpoint is a setting of the server, so each case starts its own and
    // then points the variables at its ports.
    EmailLocal mail(c.servidor);
    Provedores(mail);
    Result<void> r;
    Logs([&] {
      r = c.gmail ? SendGmailEmail({"cliente@exemplo.com"}, "s", "b", {}, OAuth("gmail.com"))
                  : SendOutlookEmail({"cliente@exemplo.com"}, "s", "b", {}, OAuth("outlook.com"));
    });
    ASSERT_FALSE(r.has_value());
    if (c.want.ends_with("...")) {
      EXPECT_TRUE(r.error().Message().starts_with(c.want.substr(0, c.want.size() - 3))) << r.error().Message();
    } else {
      EXPECT_EQ(r.error().Message(), c.want);
    }
    SemSegredo(r.error().Message());
    // Whichever step failed, nothing may have been delivered.
    EXPECT_TRUE(mail.Eventos("message").empty());
  }
}

// A server that accepts the connection and never speaks ends the session at the time limit.
TEST_F(Senders, StalledServersEndAtTheTimeLimit) {
  EmailLocal mail;
  // Short limits keep the test quick; the session and the token request below both receive them.
  const Limites curto{std::chrono::milliseconds(500), std::chrono::milliseconds(1500)};
  SessaoSMTP s;
  s.Host = "127.0.0.1";
  s.Port = std::to_string(mail.StallPort());
  s.Usuario = "u";
  s.Segredo = "p";
  s.Limite = curto;
  // Runs the session directly, since the limit is a field of it and the sender calls in these
  // tests take none.
  auto r = ExecutarSMTP(s);
  ASSERT_FALSE(r.has_value());
  // The port accepts the connection, yet the failure still belongs to the connection stage,
  // because the server's greeting never comes.
  EXPECT_EQ(r.error().Etapa, Fase::Conexao);
  EXPECT_NE(r.error().Motivo.find("Operation timed out"), std::string::npos) << r.error().Motivo;

  auto t = PostFormulario("https://127.0.0.1:" + std::to_string(mail.StallPort()) + "/token", {{"a", "b"}}, "", curto);
  // With https the wait falls into the TLS handshake, whose error may be worded in two ways, so
  // either one is accepted.
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(t.error().Message().find("timed out") != std::string::npos ||
              t.error().Message().find("timeout") != std::string::npos)
      << t.error().Message();

  // Only https is spoken to a token endpoint.
  auto http = PostFormulario("http://127.0.0.1:" + std::to_string(mail.TokenPort()) + "/token", {}, "", curto);
  ASSERT_FALSE(http.has_value());
}

TEST(Configuracao, ProviderAddressesAndTheirTestOverrides) {
  for (const char* v : {"TUCANO_TESTE_GMAIL_SMTP", "TUCANO_TESTE_OUTLOOK_SMTP", "TUCANO_TESTE_GMAIL_TOKEN_URL",
                        "TUCANO_TESTE_OUTLOOK_LOGIN_URL", "TUCANO_TESTE_EMAIL_CA"}) {
    // A value left in the environment would take the place of a provider's address, so the test
    // stops before comparing.
    ASSERT_EQ(std::getenv(v), nullptr) << v;
  }
  const Enderecos e = EnderecosEmail();
  EXPECT_EQ(e.GmailHost + ":" + e.GmailPorta, "smtp.gmail.com:587");
  EXPECT_EQ(e.GmailToken, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(e.OutlookHost + ":" + e.OutlookPorta, "smtp.office365.com:587");
  EXPECT_EQ(e.OutlookLogin, "https://login.microsoftonline.com");
  EXPECT_EQ(e.CAExtra, "");
  config::EmailConfig c;
  c.Senha = "abc";
  c.RefreshToken = "rt";
  // The password, the refresh token and the extra text x are each replaced wherever they occur:
  // abcabc holds the password twice and gives six asterisks. Fields left empty in c, such as
  // ClientSecret, replace nothing.
  EXPECT_EQ(OcultarSegredos("abc rt abcabc x", c, {"x"}), "*** *** ****** ***");
  // A blank becomes a plus sign, ç becomes its two UTF-8 bytes %C3%A7, and & and = are escaped so
  // that they cannot be taken for separators. An empty value keeps its key and the equals sign.
  EXPECT_EQ(CodificarFormulario({{"a b", "ç&="}, {"k", ""}}), "a+b=%C3%A7%26%3D&k=");
}

}  // namespace
}  // namespace tucano::email
