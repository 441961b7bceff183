// Who may call: the token file, the check of the Authorization header, and the real binary
// started with -tokens (401 without a listed token, the client's name in the request log, the
// file read again on SIGHUP).
#include "views/api/tokens.hpp"

#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/server.hpp"

namespace tucano::views::api {
namespace {

using tucano::test::RunTucano;
using tucano::test::Shell;
using tucano::test::TucanoServer;
using tucano::test::WriteText;

// The SHA-256 of `s` in hexadecimal, as sha256sum writes it.
std::string Sha256(const std::string& s) {
  // printf '%s' adds no newline, so the digest covers exactly the bytes of the text. The text is
  // placed between single quotes in a shell command and therefore must not contain one.
  auto r = Shell("printf '%s' '" + s + "' | sha256sum | cut -d' ' -f1");
  // A SHA-256 has 64 hexadecimal digits; the cut removes the newline that follows them in the
  // output.
  return r.out.substr(0, 64);
}

TEST(LerTokens, TableOfFiles) {
  const std::string h1 = Sha256("um"), h2 = Sha256("dois");
  struct Caso {
    std::string texto;
    std::string erro;  // empty: read
    std::vector<std::string> nomes;
  };
  const std::vector<Caso> casos = {
      {h1 + " caixa 1\n# comentário\n\n  " + h2 + "\tretaguarda  \r\n", "", {"caixa 1", "retaguarda"}},
      {h1 + " a", "", {"a"}},
      {"", "nenhum cliente", {}},
      {"# só comentários\n", "nenhum cliente", {}},
      {h1 + "\n", "linha 1: falta o nome do cliente", {}},
      {"abc caixa\n", "linha 1: esperado o SHA-256 do token em 64 dígitos hexadecimais e o nome do cliente", {}},
      {"\n" + h1.substr(0, 63) + "g caixa", "linha 2: esperado o SHA-256 do token em 64 dígitos hexadecimais e o nome do cliente", {}},
      {h1 + " a\n" + h1 + " b\n", "linha 2: token repetido", {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto);
    auto r = LerTokens(c.texto);
    if (!c.erro.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.erro);
      // A failed result holds no list, so the name comparison below is only for rows that were
      // read.
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    std::vector<std::string> nomes;
    // Names are gathered in the order returned, so the comparison also fixes that clients keep the
    // order of the file.
    for (const auto& cli : *r) nomes.push_back(cli.Nome);
    EXPECT_EQ(nomes, c.nomes);
  }
}

TEST(Tokens, OnlyAListedBearerTokenNamesItsClient) {
  tucano::test::TempDir dir;
  const auto arquivo = dir.Path() / "tokens";
  WriteText(arquivo, Sha256("segredo-1") + " caixa-1\n" + Sha256("segredo-2") + " caixa-2\n");
  auto t = Tokens::Abrir(arquivo.string());
  ASSERT_TRUE(t.has_value()) << t.error().Message();
  // The scheme matches in any case and extra spaces around the token are ignored, but another
  // scheme or a bare token names nobody. The last row sends the stored digest itself: knowing the
  // file's content does not replace knowing the token.
  const std::vector<std::pair<std::string, std::string>> casos = {
      {"Bearer segredo-1", "caixa-1"}, {"bearer segredo-2", "caixa-2"}, {"BEARER  segredo-1 ", "caixa-1"},
      {"Bearer segredo-3", ""},        {"Bearer ", ""},                  {"Basic segredo-1", ""},
      {"segredo-1", ""},               {"", ""},                         {"Bearer " + Sha256("segredo-1"), ""},
  };
  for (const auto& [header, nome] : casos) {
    SCOPED_TRACE(header);
    // Having no client is mapped to the empty string, which is how the table writes a refusal.
    EXPECT_EQ((*t)->Cliente(header).value_or(""), nome);
  }
  // A file that can no longer be read leaves the clients read before in force.
  WriteText(arquivo, "quebrado\n");
  // The reload reports its error, with the path put before the line message, while the same object
  // goes on answering from the earlier list.
  auto again = (*t)->Recarregar();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(), "arquivo de tokens " + arquivo.string() +
                                         ": linha 1: esperado o SHA-256 do token em 64 dígitos hexadecimais e o nome do cliente");
  EXPECT_EQ((*t)->Cliente("Bearer segredo-1").value_or(""), "caixa-1");
  // A first opening has no earlier list to fall back on, so a missing file yields an error and no
  // object.
  EXPECT_FALSE(Tokens::Abrir((dir.Path() / "ausente").string()).has_value());
}

TEST(Tokens, FreePathsAreHealthAndTheDocumentation) {
  // The method counts as well as the path: POST /health needs a token although GET does not.
  // Prefixes match whole segments, so /docs/x.js is free while /docsx/a and /apix are not.
  const std::vector<std::tuple<std::string, std::string, bool>> casos = {
      {"GET", "/health", true},        {"HEAD", "/health", true},      {"GET", "/api/index.html", true},
      {"GET", "/api/doc.json", true},  {"GET", "/docs", true},         {"GET", "/docs/x.js", true},
      {"GET", "/redoc/", true},        {"POST", "/health", false},     {"GET", "/apix", false},
      {"GET", "/docsx/a", false},      {"GET", "/getconfig", false},   {"POST", "/enviar", false},
      {"GET", "/pdf/123", false},      {"GET", "/", false},
  };
  for (const auto& [method, path, livre] : casos) EXPECT_EQ(CaminhoLivre(method, path), livre) << method << " " << path;
}

// The real binary with a token file.
TEST(TokensE2E, EveryRequestButTheFreePathsNeedsAListedToken) {
  // Only digests are written to the token file; the plain tokens appear solely in the request
  // headers. The second client is left out at first, so the reload has a visible effect.
  const std::string h1 = Sha256("segredo-do-caixa-1"), h2 = Sha256("segredo-do-caixa-2");
  TucanoServer srv([&](const auto& dir) { WriteText(dir / "tokens.txt", "# clientes\n" + h1 + " caixa-1\n"); },
                   {"-tokens", "tokens.txt"}, true);
  auto c = srv.Client();
  const httplib::Headers um = {{"Authorization", "Bearer segredo-do-caixa-1"}},
                         dois = {{"Authorization", "Bearer segredo-do-caixa-2"}};

  EXPECT_EQ(c.Get("/health")->status, 200);
  EXPECT_EQ(c.Get("/api/doc.json")->status, 200);
  auto semToken = c.Get("/getconfig");
  ASSERT_TRUE(semToken);
  EXPECT_EQ(semToken->status, 401);
  // HTTP requires a 401 to name the accepted scheme in this header.
  EXPECT_EQ(semToken->get_header_value("WWW-Authenticate"), "Bearer");
  EXPECT_NE(semToken->body.find("não autorizado"), std::string::npos) << semToken->body;
  // A well-formed token that is not listed is refused just like a missing one.
  EXPECT_EQ(c.Post("/validar", dois, "<x/>", "application/xml")->status, 401);
  EXPECT_EQ(c.Post("/setconfig", "{}", "application/json")->status, 401);
  auto comToken = c.Get("/getconfig", um);
  ASSERT_TRUE(comToken);
  // No configuration was written, so success is not expected here; any status other than 401 shows
  // that the request got past the token check.
  EXPECT_NE(comToken->status, 401) << comToken->body;

  // The new list is read on SIGHUP: the second client is admitted, the first no longer.
  WriteText(srv.Dir() / "tokens.txt", h2 + " caixa-2\n");
  srv.Signal(SIGHUP);
  // The signal is handled asynchronously, so the new list is awaited by polling: 100 tries with 50
  // ms between them, about five seconds at most.
  bool trocou = false;
  for (int i = 0; i < 100 && !trocou; ++i) {
    trocou = c.Get("/getconfig", dois)->status != 401;
    if (!trocou) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(trocou);
  // Asked only after the second client got in, so the answer comes from the new list and not from
  // a reload still pending.
  EXPECT_EQ(c.Get("/getconfig", um)->status, 401);
  // A broken file on SIGHUP: the service goes on with the list it has.
  WriteText(srv.Dir() / "tokens.txt", "quebrado\n");
  srv.Signal(SIGHUP);
  // A rejected reload changes no answer, so the message on stderr is the only sign that the signal
  // has been handled. Checking the client earlier would prove nothing.
  for (int i = 0; i < 100 && srv.Stderr().find("tokens mantidos") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(srv.Stderr().find("SIGHUP: tokens mantidos; arquivo de tokens tokens.txt: linha 1:"), std::string::npos)
      << srv.Stderr();
  EXPECT_NE(c.Get("/getconfig", dois)->status, 401);
  // The default action of SIGHUP ends a process, so still running shows that the signal is
  // handled.
  EXPECT_TRUE(srv.Running());

  // The request log names the client, never the token.
  const std::string log = srv.Stdout();
  EXPECT_NE(log.find(R"("user_agent":"cpp-httplib/)"), std::string::npos) << log;
  // The name has to stand directly before status, and both names must occur, since each client was
  // admitted at some point in the test.
  EXPECT_NE(log.find(R"("client":"caixa-1","status":)"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("client":"caixa-2","status":)"), std::string::npos) << log;
  // Both output streams are searched for both tokens, including the one that was also sent while
  // it was not listed.
  for (const auto& segredo : {"segredo-do-caixa-1", "segredo-do-caixa-2"}) {
    EXPECT_EQ(log.find(segredo), std::string::npos);
    EXPECT_EQ(srv.Stderr().find(segredo), std::string::npos);
  }
}

// At start-up a bad token file is fatal, whereas on SIGHUP the old list stays in force. The absent
// announcement, which is printed before the bind, shows that the tokens are read before the
// listener is set up.
TEST(TokensE2E, AnUnreadableTokenFileStopsTheStart) {
  tucano::test::Installation inst([](const auto& dir) { WriteText(dir / "tokens.txt", "abc\n"); });
  auto run = RunTucano(inst, {"-port", "0", "-tokens", "tokens.txt"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("arquivo de tokens tokens.txt: linha 1: esperado o SHA-256"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Servidor iniciado"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tucano::views::api
