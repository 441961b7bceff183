// The HTTP server against the running binary: real-size headers, limits, idle connections,
// the wire details a client library hides (Expect, HEAD, Connection: close), listening on
// IPv6 and IPv4, and the drain on SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "support/email_local.hpp"
#include "support/server.hpp"
#include "support/test_certs.hpp"
#include "support/xml_oracles.hpp"

namespace tucano::views::api {
namespace {

using tucano::test::TempDir;
using tucano::test::TucanoServer;

// A raw TCP connection, for what a client library would not send.
class Conn {
 public:
  explicit Conn(int port, bool ipv6 = false) {
    fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    timeval tv{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      a.sin6_port = htons(static_cast<std::uint16_t>(port));
      connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
  }
  ~Conn() {
    if (fd_ >= 0) close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  struct Reply {
    int status = 0;
    std::string head;  // status line and headers
    std::string body;
  };
  // One response: the head up to the blank line, then Content-Length bytes (none for HEAD).
  Reply Read(bool head = false) {
    Reply r;
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return r;
    }
    r.head = buf_.substr(0, end + 2);
    buf_.erase(0, end + 4);
    if (r.head.size() > 12) r.status = std::atoi(r.head.substr(9, 3).c_str());
    std::size_t length = 0;
    if (auto at = Lower(r.head).find("\r\ncontent-length:"); at != std::string::npos) {
      length = std::strtoul(r.head.c_str() + at + 17, nullptr, 10);
    }
    if (head) length = 0;
    while (buf_.size() < length) {
      if (!Fill()) return r;
    }
    r.body = buf_.substr(0, length);
    buf_.erase(0, length);
    return r;
  }
  // Whether the server closed the connection (no more bytes) within the receive time-out.
  bool ClosedByServer() {
    char c;
    return buf_.empty() && recv(fd_, &c, 1, 0) == 0;
  }

 private:
  static std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  bool Fill() {
    char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

std::string Header(const Conn::Reply& r, const std::string& name) {
  std::string lowerHead = r.head, lowerName = "\r\n" + name + ":";
  for (char& c : lowerHead) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : lowerName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto at = lowerHead.find(lowerName);
  if (at == std::string::npos) return {};
  auto from = r.head.find_first_not_of(' ', at + lowerName.size());
  return r.head.substr(from, r.head.find("\r\n", from) - from);
}

// An A1 certificate of real size: RSA-4096 root, intermediate and issuing CAs, an
// end-entity with a long subject, all in one PKCS#12 (tools/gen-icp-chain.sh).
class RealA1 {
 public:
  static const RealA1& Get() {
    static RealA1 a1;
    return a1;
  }
  const std::string& Pfx() const { return pfx_; }
  const std::string& Senha() const { return senha_; }
  // xmlsec1 --verify of `xml` against the root, the two CAs below it given as untrusted.
  testing::Saida Verify(const std::string& xml) const {
    const auto file = testing::EscreverTemp(xml, "assinado-icp.xml");
    const auto d = dir_.Path();
    return testing::Executar("xmlsec1 --verify --id-attr:Id infNFe --trusted-pem " + (d / "raiz.pem").string() +
                             " --untrusted-pem " + (d / "inter.pem").string() + " --untrusted-pem " +
                             (d / "emissora.pem").string() + " " + file.string() + " 2>&1");
  }

 private:
  RealA1() {
    std::string cmd = std::string(TUCANO_SOURCE_DIR) + "/tools/gen-icp-chain.sh " + dir_.Path().string();
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("gen-icp-chain.sh falhou");
    pfx_ = tucano::test::Slurp(dir_.Path() / "icp-a1.pfx");
    senha_ = tucano::test::Slurp(dir_.Path() / "senha");
  }
  TempDir dir_;
  std::string pfx_, senha_;
};

std::string Amostra() {
  return testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml");
}

// A one-line "config" header; `certificado` (base64) may be empty, `extra` adds top-level members.
std::string ConfigHeader(const std::string& senha, const std::string& certificado, const std::string& extra = "") {
  std::string nfe = R"({"NFE": {"Documento": "NFCE", "CNPJ": "12345678000195", "UF": "PR", "Ambiente": "2", )"
                    R"("TokenNFCe": "CSC-SECRETO-0123456789", "IdTokenNFCe": "000001", "SenhaCertificado": ")" +
                    senha + "\"";
  if (!certificado.empty()) nfe += R"(, "Certificado": ")" + certificado + "\"";
  return nfe + "}" + extra + "}";
}

void ExpectSignedNote(const httplib::Result& res) {
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string decl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  ASSERT_TRUE(res->body.starts_with(decl)) << res->body;
  auto sig = RealA1::Get().Verify(res->body.substr(decl.size()));
  EXPECT_EQ(sig.Status, 0) << sig.Texto;
}

TEST(HttpServer, RealSizeCertificateInAHeaderSignsANote) {
  const RealA1& a1 = RealA1::Get();
  const std::string b64 = core::Base64Encode(a1.Pfx());
  ASSERT_GT(b64.size(), 10000u);  // beyond the 8 KB header line of common servers
  TucanoServer srv;
  auto res = srv.Client().Post("/assinar", {{"config", ConfigHeader(a1.Senha(), "")}, {"certificado", b64}},
                               Amostra(), "application/xml");
  ExpectSignedNote(res);
}

TEST(HttpServer, FortyKilobyteConfigHeaderIsAccepted) {
  const RealA1& a1 = RealA1::Get();
  std::string config = ConfigHeader(a1.Senha(), core::Base64Encode(a1.Pfx()), R"(, "Observacao": ")");
  config += std::string(40 * 1024 - config.size() - 2, 'x') + "\"}";
  ASSERT_EQ(config.size(), 40u * 1024);
  TucanoServer srv;
  auto res = srv.Client().Post("/assinar", {{"config", config}}, Amostra(), "application/xml");
  ExpectSignedNote(res);
}

TEST(HttpServer, OverTheLimitsAnswers431And413) {
  auto expectError = [](const Conn::Reply& r, int status, const std::string& text) {
    EXPECT_EQ(r.status, status) << r.head;
    auto j = nlohmann::json::parse(r.body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.body;
    EXPECT_EQ(j["error"], text);
    EXPECT_EQ(Header(r, "Content-Type"), "application/json");
  };
  {
    SCOPED_TRACE("defaults: 1 MiB of headers, 64 MiB of body");
    TucanoServer srv;
    Conn big(srv.Port());
    ASSERT_TRUE(big.Connected());
    big.Send("GET /health HTTP/1.1\r\nHost: x\r\nX-Grande: " + std::string((1 << 20) + 10, 'a') + "\r\n\r\n");
    expectError(big.Read(), 431, "cabeçalhos da requisição excedem o limite de 1048576 bytes");
    EXPECT_TRUE(big.ClosedByServer());
    Conn body(srv.Port());
    ASSERT_TRUE(body.Connected());
    // Refused on the announced length, before any byte of the body arrives.
    body.Send("POST /setconfig HTTP/1.1\r\nHost: x\r\nContent-Length: 67108865\r\n\r\n");
    expectError(body.Read(), 413, "corpo da requisição excede o limite de 67108864 bytes");
    // Just under the limits: served.
    auto ok = srv.Client().Get("/health", {{"X-Grande", std::string(900 * 1024, 'a')}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
  }
  {
    SCOPED_TRACE("flags");
    TucanoServer srv({}, {"-max-header-bytes", "4096", "-max-body-bytes", "1000"});
    auto header = srv.Client().Get("/health", {{"X-Grande", std::string(5000, 'a')}});
    ASSERT_TRUE(header);
    EXPECT_EQ(header->status, 431);
    EXPECT_EQ(header->body, "{\"error\":\"cabeçalhos da requisição excedem o limite de 4096 bytes\"}\n");
    auto body = srv.Client().Post("/setconfig", std::string(1001, '{'), "application/json");
    ASSERT_TRUE(body);
    EXPECT_EQ(body->status, 413);
    EXPECT_EQ(body->body, "{\"error\":\"corpo da requisição excede o limite de 1000 bytes\"}\n");
    auto fits = srv.Client().Post("/setconfig", std::string(1000, ' '), "application/json");
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->status, 400);  // read whole, refused by the handler
  }
}

TEST(HttpServer, IdleKeepAliveConnectionsHoldNoWorker) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 1100 && files.rlim_max >= 1100) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < 1100) GTEST_SKIP() << "poucos descritores de arquivo: " << files.rlim_cur;
  // Fewer workers than idle connections: each connection is served once and stays open.
  TucanoServer srv({}, {"-workers", "8"});
  std::vector<std::unique_ptr<Conn>> idle;
  for (int i = 0; i < 1000; ++i) {
    auto c = std::make_unique<Conn>(srv.Port());
    ASSERT_TRUE(c->Connected()) << i;
    ASSERT_TRUE(c->Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(c->Read().status, 200) << i;
    idle.push_back(std::move(c));
  }
  // A new client is answered while every one of them stays open (a server that held a
  // thread per connection would not answer before the idle time-out of minutes).
  auto c = srv.Client();
  c.set_read_timeout(20, 0);
  auto res = c.Get("/health");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The idle connections still work.
  ASSERT_TRUE(idle.front()->Send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(idle.front()->Read().body, "{\"status\":\"ok\"}\n");
}

// /health is answered on the connection's own thread: it answers while every worker is held by a
// request that waits (here an e-mail to a server that never speaks), when a request of the pool
// waits in the queue.
TEST(HttpServer, HealthAnswersWhileEveryWorkerIsBusy) {
  tucano::test::EmailLocal mail(nlohmann::json{{"tls", false}});
  TucanoServer srv(
      [&](const std::filesystem::path& dir) {
        nlohmann::json cfg = {{"NFE", {{"UF", "PR"}, {"CNPJ", "12345678000195"}}},
                              {"EMAIL", {{"email", "loja@exemplo.com"}, {"usuario", "u"}, {"senha", "p"},
                                         {"host", "127.0.0.1"}, {"porta", std::to_string(mail.StallPort())}}}};
        tucano::test::WriteText(dir / "config/config.json", cfg.dump());
      },
      {"-workers", "1", "-drain-timeout", "1"});
  Conn busy(srv.Port());
  ASSERT_TRUE(busy.Connected());
  ASSERT_TRUE(busy.Send("POST /enviaremail HTTP/1.1\r\nHost: x\r\ndestinatario: c@d\r\nContent-Length: 0\r\n\r\n"));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Conn queued(srv.Port());
  ASSERT_TRUE(queued.Send("GET /getconfig HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto c = srv.Client();
  c.set_read_timeout(10, 0);
  for (int i = 0; i < 3; ++i) {
    auto res = c.Get("/health");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  // The pool's request is still waiting for the one worker.
  timeval shortWait{0, 300 * 1000};
  setsockopt(queued.Fd(), SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait);
  char byte;
  EXPECT_LT(recv(queued.Fd(), &byte, 1, 0), 0);
}

TEST(HttpServer, ExpectContinueHeadAndConnectionClose) {
  TucanoServer srv;
  Conn c(srv.Port());
  ASSERT_TRUE(c.Connected());
  // Expect: 100-continue: the interim answer comes before the body is sent.
  const std::string body = "<nao-e-json/>";
  c.Send("POST /setconfig HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Type: application/json\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  auto interim = c.Read();
  EXPECT_EQ(interim.status, 100) << interim.head;
  c.Send(body);
  auto res = c.Read();
  EXPECT_EQ(res.status, 400);
  EXPECT_TRUE(res.body.starts_with("{\"error\":\"Erro ao fazer parsing do JSON: ")) << res.body;
  // HEAD: the GET route's headers, no body; the connection stays usable.
  c.Send("HEAD /health HTTP/1.1\r\nHost: x\r\n\r\n");
  auto head = c.Read(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(Header(head, "Content-Length"), "16");
  EXPECT_EQ(Header(head, "Content-Type"), "application/json");
  // gzip for a client that accepts it, and Connection: close ends the connection after the answer.
  c.Send("GET /health HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip\r\nConnection: close\r\n\r\n");
  auto last = c.Read();
  EXPECT_EQ(last.status, 200);
  EXPECT_EQ(Header(last, "Content-Encoding"), "gzip");
  EXPECT_EQ(Header(last, "Connection"), "close");
  EXPECT_TRUE(last.body.starts_with("\x1f\x8b"));
  EXPECT_TRUE(c.ClosedByServer());
  // HTTP/1.0 without keep-alive is answered and closed.
  Conn old(srv.Port());
  old.Send("GET /health HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.Read().body, "{\"status\":\"ok\"}\n");
  EXPECT_TRUE(old.ClosedByServer());
}

TEST(HttpServer, ListensOnIPv6AndIPv4) {
  TucanoServer srv;
  EXPECT_NE(srv.Stdout().find("http server started on [::]:" + std::to_string(srv.Port())), std::string::npos)
      << srv.Stdout();
  int probe = socket(AF_INET6, SOCK_STREAM, 0);
  if (probe < 0) GTEST_SKIP() << "sem IPv6";
  close(probe);
  Conn v6(srv.Port(), true);
  ASSERT_TRUE(v6.Connected());
  v6.Send("GET /health HTTP/1.1\r\nHost: [::1]\r\n\r\n");
  EXPECT_EQ(v6.Read().status, 200);
  Conn v4(srv.Port());
  v4.Send("GET /health HTTP/1.1\r\nHost: x\r\nX-Request-Id: v4-probe\r\n\r\n");
  EXPECT_EQ(v4.Read().status, 200);
  // The peer is logged as an IPv4 address, not as an IPv4-mapped IPv6 one.
  std::string out = srv.Stdout();
  auto line = out.find("\"id\":\"v4-probe\"");
  ASSERT_NE(line, std::string::npos) << out;
  EXPECT_NE(out.find("\"remote_ip\":\"127.0.0.1\"", line), std::string::npos) << out;
}

TEST(HttpServer, SigtermLetsARequestInProgressFinishThenExitsZero) {
  TucanoServer srv;
  Conn slow(srv.Port());
  Conn idle(srv.Port());
  ASSERT_TRUE(slow.Connected());
  ASSERT_TRUE(idle.Connected());
  const std::string body = R"({"NFE": {"Documento": ""}})";
  // Half of the request arrives, then the signal.
  slow.Send("POST /setconfig HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  srv.Signal(SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The idle connection is closed; no new connection is accepted; the process waits.
  EXPECT_TRUE(idle.ClosedByServer());
  Conn late(srv.Port());
  EXPECT_FALSE(late.Connected());
  EXPECT_EQ(srv.WaitExit(0), -1);
  // The rest of the request arrives: it is answered in full, with Connection: close.
  slow.Send(body.substr(10));
  auto res = slow.Read();
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body, "{\"error\":\"Campo 'Documento' é obrigatório na seção NFE\"}\n");
  EXPECT_EQ(Header(res, "Connection"), "close");
  EXPECT_EQ(srv.WaitExit(30), 0);
  EXPECT_NE(srv.Stderr().find("Servidor finalizado."), std::string::npos) << srv.Stderr();
}

TEST(HttpServer, DrainDeadlineEndsAStalledRequest) {
  TucanoServer srv({}, {"-drain-timeout", "1"});
  Conn stalled(srv.Port());
  ASSERT_TRUE(stalled.Connected());
  stalled.Send("POST /setconfig HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  srv.Signal(SIGINT);
  EXPECT_EQ(srv.WaitExit(30), 0);
}

TEST(HttpServer, SecretsInTheQueryNeverReachTheRequestLog) {
  TucanoServer srv;
  auto c = srv.Client();
  c.set_keep_alive(true);
  const std::string arquivo = R"({"NFE":{"Documento":"NFCE","SenhaCertificado":"SENHA-SECRETA","TokenNFCe":"CSC-SECRETO"}})";
  auto res = c.Post("/loadconfigjson?arquivo=" + httplib::detail::encode_query_param(arquivo) + "&%73enha=OUTRA-SECRETA",
                    "", "text/plain");
  ASSERT_TRUE(res);
  c.Get("/health");  // same connection: the line above is written before this answer
  std::string out = srv.Stdout();
  EXPECT_NE(out.find("\"uri\":\"/loadconfigjson?arquivo=***&%73enha=***\""), std::string::npos) << out;
  for (const char* secret : {"SENHA-SECRETA", "CSC-SECRETO", "OUTRA-SECRETA"}) {
    EXPECT_EQ(out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(srv.Stderr().find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace tucano::views::api
