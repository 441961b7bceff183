// Start-up of the real binary: flags, configuration file, listener, request log.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "config/config_json.hpp"
#include "support/server.hpp"
#include "views/api/flags.hpp"

namespace tucano::views::api {
namespace {

using tucano::test::Installation;
using tucano::test::RunTucano;
using tucano::test::TucanoServer;
using tucano::test::WriteText;

// Complete enough for start-up to load it without error. Tests that want a broken or partial file
// write their own text instead.
const std::string kValidConfig = R"({"NFE": {"CNPJ": "12345678000199", "UF": "PR", "SenhaCertificado": "segredo",
                                             "Certificado": "UEZY"}})";

// Both help spellings end with status 0 and usage errors with status 2, and all of this text goes
// to stderr. Stdout has to stay empty, so a script capturing it never receives usage text.
TEST(Startup, HelpAndUnknownFlags) {
  Installation inst;
  auto help = RunTucano(inst, {"-h"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, Usage(inst.Exe().string()));
  // The comparison with Usage() would still pass if the function and the binary changed together.
  // These literal fragments pin the layout and the defaults themselves.
  EXPECT_TRUE(help.err.starts_with("Usage of " + inst.Exe().string() +
                                   ":\n  -config string\n    \tcaminho para o arquivo de configuração (default "
                                   "\"config/config.json\")\n"));
  EXPECT_NE(help.err.find("\n  -port string\n    \tporta para iniciar o servidor (default \"8082\")\n"),
            std::string::npos);
  EXPECT_EQ(help.out, "");
  EXPECT_EQ(RunTucano(inst, {"-help"}).code, 0);

  auto unknown = RunTucano(inst, {"-porta", "1"});
  EXPECT_EQ(unknown.code, 2);
  // Reusing help.err demands that the usage after the error line is byte for byte what -h prints.
  EXPECT_EQ(unknown.err, "flag provided but not defined: -porta\n" + help.err);
  EXPECT_EQ(unknown.out, "");
  // A known flag given last, with no value after it, is a usage error as well.
  EXPECT_EQ(RunTucano(inst, {"-port"}).code, 2);
}

// Status 1 marks a failure after the flags were accepted, unlike the 2 of a usage error. The
// missing "Servidor iniciado" shows that the configuration is loaded before the listener is
// announced.
TEST(Startup, InvalidConfigurationStopsBeforeThePortOpens) {
  Installation inst([](const auto& dir) { WriteText(dir / "config/config.json", "{\"NFE\": x}"); });
  auto run = RunTucano(inst, {"-port", "0"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out.find("Servidor iniciado"), std::string::npos);
  const std::string path = (inst.Dir() / "config/config.json").string();
  // The position counts from 1: in {"NFE": x} the brace is character 1, the colon 7, the space 8
  // and the bare x 9.
  EXPECT_NE(run.err.find("ERRO FATAL: Falha ao carregar configuração de '" + path +
                         "'. Erro: erro ao fazer parsing do JSON: JSON inválido: erro de sintaxe na posição 9\n"),
            std::string::npos)
      << run.err;
  // The time of the run cannot be known in advance, so only the shape of the timestamp before the
  // message is checked.
  EXPECT_TRUE(std::regex_search(run.err, std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ERRO FATAL)")));

  // A certificate file named in it that cannot be read is fatal too.
  Installation noPfx([](const auto& dir) {
    // This is well-formed JSON, so parsing succeeds and the failure can only come from opening the
    // certificate it names.
    WriteText(dir / "config/config.json", R"({"NFE": {"CaminhoCertificado": "/nao/existe.pfx"}})");
  });
  auto run2 = RunTucano(noPfx, {"-port", "0"});
  EXPECT_EQ(run2.code, 1);
  EXPECT_NE(run2.err.find("Erro: erro ao ler o arquivo .pfx: open(/nao/existe.pfx): No such file or directory"),
            std::string::npos)
      << run2.err;
}

// The test holds a port itself and then starts the binary on it, which makes the bind failure
// certain whatever else runs on the machine.
TEST(Startup, PortInUseEndsWithStatus1) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // The zeroed sin_port asks the kernel for a free port, which getsockname reads back below.
  // Binding to INADDR_ANY makes it clash with the binary's default of listening on every
  // interface.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string port = std::to_string(ntohs(addr.sin_port));

  Installation inst;
  auto run = RunTucano(inst, {"-port", port});
  // The socket has to stay open until the run is over; closed earlier, the port would be free and
  // the server would start and not return.
  close(fd);
  EXPECT_EQ(run.code, 1);
  const std::string err = "listen tcp :" + port + ": bind: Address already in use";
  // The announcement is printed before the bind is tried, so it appears even in a failed start. It
  // ends without a newline, hence the two messages run together in the expected text.
  EXPECT_EQ(run.out, "Servidor iniciado em :" + port + "Erro ao iniciar o servidor: " + err);
  EXPECT_NE(run.err.find("Erro fatal no servidor: " + err + "\n"), std::string::npos) << run.err;

  // Flag parsing accepts any text as a port. The value is refused only when the listener is set
  // up, so the status is 1 and not 2.
  auto bad = RunTucano(inst, {"-port", "porta"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_NE(bad.err.find("Erro fatal no servidor: listen tcp :porta: porta inválida"), std::string::npos);
}

// A socket of the address's family bound to `address` (port 0 when none) or connected to it; -1
// when that fails.
int Socket(const std::string& address, int port, bool connectTo) {
  addrinfo hints{}, *found = nullptr;
  // Only literal addresses are accepted, so a probe never waits for a name lookup. The family of
  // the result then decides between an IPv4 and an IPv6 socket.
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
  int fd = socket(found->ai_family, SOCK_STREAM, 0);
  // A failed socket() is folded into rc, so every path from here reaches freeaddrinfo. The list
  // can be released only after connect or bind, which read the address stored in it.
  const int rc = fd < 0 ? -1
                 : connectTo ? connect(fd, found->ai_addr, found->ai_addrlen)
                             : bind(fd, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  // On failure the descriptor is closed here, so a caller owns one, and has to close it, only when
  // the result is not negative.
  if (rc != 0 && fd >= 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

// Whether something accepts TCP connections at address:port.
bool Accepts(const std::string& address, int port) {
  // A completed TCP handshake is proof enough; nothing is sent, so this does not depend on the
  // server answering HTTP.
  const int fd = Socket(address, port, true);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// Addresses of this machine other than 127.0.0.1 and ::1 that a socket can be bound to: a second
// loopback address and the interfaces' own addresses (link-local ones left out).
std::vector<std::string> OtherLocalAddresses() {
  std::vector<std::string> out{"127.0.0.2"};
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      // getifaddrs may report an interface with no address, and also entries of other families
      // that the casts below would misread.
      if (i->ifa_addr == nullptr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
      char text[INET6_ADDRSTRLEN] = {};
      // The address bytes sit at different offsets in the two structures, so inet_ntop needs a
      // pointer chosen by family.
      const void* raw = i->ifa_addr->sa_family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr);
      inet_ntop(i->ifa_addr->sa_family, raw, text, sizeof text);
      const std::string a = text;
      // A link-local IPv6 address needs a scope to be used, and the text made by inet_ntop carries
      // none.
      if (a != "127.0.0.1" && a != "::1" && !a.starts_with("fe80:")) out.push_back(a);
    }
    freeifaddrs(list);
  }
  // Each candidate is bound once on port 0, where no port conflict can arise, so a failure speaks
  // of the address itself.
  std::erase_if(out, [](const std::string& a) {
    const int fd = Socket(a, 0, false);
    if (fd >= 0) close(fd);
    return fd < 0;
  });
  return out;
}

// -listen 127.0.0.1 (or ::1) answers there and on no other address of the machine, which the
// default (every interface) does answer on.
TEST(Startup, ListenFlagChoosesTheAddress) {
  const std::vector<std::string> others = OtherLocalAddresses();
  {
    TucanoServer srv({}, {"-listen", "127.0.0.1"});
    const std::string port = std::to_string(srv.Port());
    EXPECT_TRUE(srv.Stdout().starts_with("Servidor iniciado em 127.0.0.1:" + port)) << srv.Stdout();
    EXPECT_NE(srv.Stdout().find("http server started on 127.0.0.1:" + port), std::string::npos) << srv.Stdout();
    auto health = srv.Client().Get("/health");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    // GTEST_SKIP returns from the whole test body, so without another address the parts below,
    // IPv6 included, do not run either.
    if (others.empty()) GTEST_SKIP() << "no other local address to check that nothing answers there";
    for (const auto& a : others) {
      SCOPED_TRACE(a);
      EXPECT_FALSE(Accepts(a, srv.Port()));
    }
    EXPECT_FALSE(Accepts("::1", srv.Port()));
  }
  // This is the counter-check: the same addresses must answer when no -listen is given. Otherwise
  // the refusals above might only mean that they are unreachable.
  TucanoServer everywhere;
  for (const auto& a : others) {
    SCOPED_TRACE(a);
    EXPECT_TRUE(Accepts(a, everywhere.Port()));
  }
  const int v6 = Socket("::1", 0, false);
  if (v6 < 0) return;  // no IPv6 loopback here
  close(v6);
  // TucanoServer probes 127.0.0.1: this one is started and watched by hand.
  Installation inst;
  // The port is chosen beforehand because Accepts has to know it while the process is still
  // starting.
  const int port = tucano::test::FreePort();
  const pid_t pid = tucano::test::Spawn(inst.Exe(), {"-listen", "[::1]", "-port", std::to_string(port)}, inst.Dir(),
                                        inst.Dir() / "v6.stdout", inst.Dir() / "v6.stderr");
  bool up = false;
  // Up to 600 tries with 100 ms between them give the process about a minute, and the loop ends at
  // the first accepted connection.
  for (int i = 0; i < 600 && !up; ++i) {
    up = Accepts("::1", port);
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(up);
  // This says something only once ::1 has answered; before that, a refusal could just mean that
  // the server was not up yet.
  EXPECT_FALSE(Accepts("127.0.0.1", port));
  kill(pid, SIGTERM);
  int status = 0;
  // Waiting reaps the child and makes sure it has finished writing before its stdout file is read.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(tucano::test::Slurp(inst.Dir() / "v6.stdout").starts_with("Servidor iniciado em [::1]:" + std::to_string(port)));
}

// An address that is not an IP, or not one of this machine's, ends the start-up with status 1.
TEST(Startup, BadListenAddressIsAStartupError) {
  Installation inst;
  struct Case {
    std::string listen, err;
  };
  const Case cases[] = {
      {"localhost", "listen tcp localhost:0: endereço IP inválido: \"localhost\" (use, por exemplo, 127.0.0.1, ::1 ou "
                    "0.0.0.0)"},
      {"999.1.1.1", "listen tcp 999.1.1.1:0: endereço IP inválido: \"999.1.1.1\""},
      {"203.0.113.7", "listen tcp 203.0.113.7:0: bind: Cannot assign requested address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listen);
    // Port 0 cannot be in use, which leaves the address as the only reason to fail; it also
    // explains the :0 in the expected messages.
    auto run = RunTucano(inst, {"-listen", c.listen, "-port", "0"});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("Erro fatal no servidor: " + c.err), std::string::npos) << run.err;
    // This line is checked rather than "Servidor iniciado" because that one is printed before the
    // bind and would appear here too.
    EXPECT_EQ(run.out.find("http server started"), std::string::npos);
  }
}

// A missing configuration file is only a warning, whereas one that exists but cannot be parsed is
// fatal. The service has to come up so that /setconfig can create the file.
TEST(Startup, WithoutConfigurationWarnsAndServes) {
  TucanoServer srv;
  std::string err = srv.Stderr();
  EXPECT_NE(err.find("AVISO: Arquivo de configuração não encontrado. API iniciando com configuração vazia.\n"),
            std::string::npos);
  EXPECT_NE(err.find("Use o endpoint /setconfig para criar o arquivo de configuração e inicializar a API.\n"),
            std::string::npos);
  EXPECT_NE(err.find("Servindo documentação Swagger UI na rota /api/\n"), std::string::npos);
  EXPECT_NE(err.find("Servindo documentação Stoplight Elements da rota /docs a partir de: " +
                     (srv.Dir() / "elements").string() + "\n"),
            std::string::npos);
  EXPECT_NE(err.find("Servindo documentação Redocly na rota /redoc a partir de: " + (srv.Dir() / "redoc").string() + "\n"),
            std::string::npos);
  auto c = srv.Client();
  auto health = c.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body, "{\"status\":\"ok\"}\n");
  auto cfg = c.Get("/getconfig");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->status, 404);
  EXPECT_EQ(cfg->body, "{\"error\":\"configuração não encontrada\"}\n");
  // Nothing is created at start-up.
  EXPECT_FALSE(std::filesystem::exists(srv.Dir() / "config"));
  EXPECT_TRUE(srv.Stdout().starts_with("Servidor iniciado em :" + std::to_string(srv.Port())));
}

TEST(Startup, ConfigFlagIsJoinedToTheExecutableDirectory) {
  TucanoServer srv([](const auto& dir) { WriteText(dir / "tmp/x.json", kValidConfig); }, {"-config", "/tmp/x.json"});
  EXPECT_NE(srv.Stderr().find("Configuração carregada com sucesso de: " + (srv.Dir() / "tmp/x.json").string() + "\n"),
            std::string::npos)
      << srv.Stderr();
  // /getconfig reads config/config.json only, whatever the flag named.
  auto cfg = srv.Client().Get("/getconfig");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->status, 404);
  // The loaded configuration is in memory: /setconfigemail passes its first test.
  auto email = srv.Client().Post("/setconfigemail", "", "text/plain");
  ASSERT_TRUE(email);
  EXPECT_EQ(email->body,
            "{\"error\":\"Erro: Parâmetros obrigatórios ausentes. Os campos 'provedor-oauth', 'email', 'host' e "
            "'porta' são sempre obrigatórios.\"}\n");
}

TEST(Startup, RequestLogLineHasTheMembersInOrder) {
  TucanoServer srv;
  auto c = srv.Client();
  c.set_keep_alive(true);
  // The request id doubles as a marker to find this line in the log. Of the two forwarded
  // addresses, the first is the one expected as remote_ip.
  auto res = c.Get("/health?x=1", httplib::Headers{{"X-Request-Id", "req-1"},
                                                   {"X-Forwarded-For", "203.0.113.7, 10.0.0.1"},
                                                   {"User-Agent", "teste/1.0"}});
  ASSERT_TRUE(res);
  c.Get("/health");  // same connection: the first line is written before this answer
  std::string out = srv.Stdout();
  auto mark = out.find("req-1");  // the start-up probes of /health logged lines too
  ASSERT_NE(mark, std::string::npos) << out;
  // From the marker the search goes back to the opening of its JSON object, then forward to the
  // newline, which cuts out exactly one log line.
  auto start = out.rfind("{\"time\"", mark);
  std::string line = out.substr(start, out.find('\n', start) - start);
  auto doc = config::ParseJSON(line);
  ASSERT_TRUE(doc.has_value()) << line;
  std::vector<std::string> keys;
  // The names are collected in iteration order and compared as a sequence, so this relies on
  // ParseJSON keeping the order of the text. A server started with -tokens also logs a client
  // member, between user_agent and status.
  for (const auto& [k, v] : doc->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"time", "id", "remote_ip", "host", "method", "uri", "user_agent", "status",
                                            "error", "latency", "latency_human", "bytes_in", "bytes_out"}));
  EXPECT_EQ((*doc)["id"], "req-1");
  EXPECT_EQ((*doc)["remote_ip"], "203.0.113.7");
  EXPECT_EQ((*doc)["host"], "127.0.0.1:" + std::to_string(srv.Port()));
  EXPECT_EQ((*doc)["method"], "GET");
  EXPECT_EQ((*doc)["uri"], "/health?x=1");
  EXPECT_EQ((*doc)["user_agent"], "teste/1.0");
  EXPECT_EQ((*doc)["status"], 200);
  EXPECT_EQ((*doc)["error"], "");
  // The duration differs from run to run, so only its type is fixed: a number, not a string.
  EXPECT_TRUE((*doc)["latency"].is_number_integer());
  EXPECT_EQ((*doc)["bytes_in"], 0);
  // The /health body {"status":"ok"} has 15 characters, and its final newline makes 16.
  EXPECT_EQ((*doc)["bytes_out"], 16);
  // Fractional seconds are optional, and the zone may be Z or a numeric offset, so the check holds
  // in any time zone.
  EXPECT_TRUE(std::regex_match((*doc)["time"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d))")));
}

}  // namespace
}  // namespace tucano::views::api
