// The client against TLS servers on loopback: the time limits and their kinds, kept-alive
// connections pooled per certificate, a connection lost after the request, the per-host share of
// calls and the refusal of sends to a host that stopped answering.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include <openssl/pem.h>

#include "client/http_client.hpp"
#include "function/certificado.hpp"
#include "support/buraco_negro.hpp"
#include "support/test_certs.hpp"
#include "support/tls_server.hpp"

namespace tucano::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::BuracoNegro;
using testing::PedidoHTTP;
using testing::RespostaHTTP;
using testing::ServidorTLS;
using testing::TestCerts;

// The tests' timings hang on these values: handlers that sleep 1500 ms overrun the 1 s for sends
// and queries, pauses of up to 1200 ms stay under the 10 s of Ociosa, and 1100 ms is enough to
// pass Sonda. Changing one means checking those sleeps.
Limites LimitesCurtos() {
  Limites l;
  l.Conexao = 1s;
  l.Envio = 1s;
  l.Consulta = 1s;
  l.Ociosa = 10s;
  l.PorHost = 4;
  l.EsperaVaga = 300ms;
  l.FalhasSeguidas = 2;
  l.Sonda = 1s;
  return l;
}

RespostaHTTP Ok(const std::string& corpo = "<ok/>") {
  RespostaHTTP r;
  r.Corpo = corpo;
  return r;
}

// How many requests of `pedidos` carry `corpo`.
long Copias(const std::vector<PedidoHTTP>& pedidos, const std::string& corpo) {
  return std::ranges::count_if(pedidos, [&](const PedidoHTTP& p) { return p.Corpo == corpo; });
}

// Limits and kept connections belong to the process, not to one client. Each test therefore starts
// with the short limits and an empty pool, and puts the defaults back at the end so that nothing
// carries over to the next test.
class Cliente : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Configurar(LimitesCurtos()).has_value());
    EsvaziarPool();
    auto pem = function::GerarPEM(TestCerts::Get().Bytes("a1.pfx"), TestCerts::Get().Senha());
    ASSERT_TRUE(pem.has_value()) << pem.error().Message();
    pem_ = *pem;
  }
  void TearDown() override {
    EsvaziarPool();
    ASSERT_TRUE(Configurar(Limites{}).has_value());
  }

  // The client is built from raw pointers into pem_, which the fixture holds for the whole test.
  HTTPClient Novo() const {
    auto c = NewHTTPClient(pem_->PrivateKey.get(), pem_->Certificate.get(), pem_->CaPEM);
    EXPECT_TRUE(c.has_value());
    return *c;
  }
  // The kind of call is given apart from the URL, so a test can make a query and a send to the
  // same path and compare how they are treated.
  static Requisicao Pedido(const std::string& url, Operacao tipo, const std::string& corpo = "<x/>") {
    Requisicao r;
    r.Url = url;
    r.Body = corpo;
    r.Tipo = tipo;
    r.SetHeader("Content-Type", "application/soap+xml; charset=utf-8");
    return r;
  }
  // Handlers run while the server lives, so whatever a handler captures by reference must be
  // declared before the server, as the tests do with their atomics.
  static std::unique_ptr<ServidorTLS> Servidor(ServidorTLS::Tratador t) {
    const auto& c = TestCerts::Get();
    return std::make_unique<ServidorTLS>(c.Path("server.pem").string(), c.Path("server.key").string(),
                                         c.Path("ca.pem").string(), std::move(t));
  }

  std::shared_ptr<const cache::CertificadoPEM> pem_;
};

TEST_F(Cliente, EveryWaitEndsAtItsLimitWithItsKind) {
  // Accepting the TCP connection is not enough: without a completed TLS handshake no request can
  // go out. That is why both of these hosts count as "no connection", while `lento`, which reads
  // the request and then sleeps past the limit, counts as "no answer". No host here gets a second
  // send, so the refusal after two failures in a row stays out of the way.
  BuracoNegro semAceitar(false), semResponder(true);
  auto lento = Servidor([](const PedidoHTTP&) {
    std::this_thread::sleep_for(1500ms);
    return Ok();
  });
  struct Caso {
    const char* nome;
    std::string url;
    Operacao tipo;
    int codigo;
    bool podeTerSidoRecebida;
    const char* trecho;
  } casos[] = {
      {"servidor que nunca aceita", semAceitar.Url(), Operacao::Envio, kCodigoSemConexao, false,
       "sem conexão com a SEFAZ em 1 s (nada foi enviado)"},
      {"servidor que aceita e nunca responde", semResponder.Url(), Operacao::Consulta, kCodigoSemConexao, false,
       "sem conexão com a SEFAZ em 1 s (nada foi enviado)"},
      {"autorização sem resposta no limite", lento->Url("/aut"), Operacao::Envio, kCodigoSemResposta, true,
       "a SEFAZ não respondeu em 1 s (a requisição pode ter sido recebida)"},
      {"consulta sem resposta no limite", lento->Url("/cons"), Operacao::Consulta, kCodigoSemResposta, true,
       "a SEFAZ não respondeu em 1 s (a requisição pode ter sido recebida)"},
  };
  const HTTPClient cli = Novo();
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    auto r = cli.Do(Pedido(k.url, k.tipo));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Code(), k.codigo) << r.error().Message();
    EXPECT_EQ(r.error().Message(), k.url + ": " + k.trecho);
    EXPECT_EQ(PodeTerSidoRecebida(r.error()), k.podeTerSidoRecebida);
    // A repeat is suggested exactly when the request cannot have been received; after a lost
    // answer, repeating might deliver it twice.
    EXPECT_EQ(RepetirApos(r.error()).has_value(), !k.podeTerSidoRecebida);
  }
}

TEST_F(Cliente, AKeptConnectionIsReusedAndANewOneResumesTheSession) {
  auto srv = Servidor([](const PedidoHTTP& p) { return Ok(p.Corpo); });
  // The server's 500 ms are far below the client's idle limit of 10 s, so it is the server that
  // ends the connection during the pause below, and the client has to cope with a pooled
  // connection that is already dead.
  srv->ManterConexoes(500ms);
  const HTTPClient cli = Novo();
  const std::pair<Operacao, std::string> pedidos[] = {
      {Operacao::Consulta, "<a/>"}, {Operacao::Envio, "<b/>"}, {Operacao::Consulta, "<c/>"}};
  for (const auto& [tipo, corpo] : pedidos) {
    auto r = cli.Do(Pedido(srv->Url("/ws"), tipo, corpo));
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(r->Body, corpo);
  }
  // Queries and sends share the one kept connection. With no second handshake there has been no
  // session to resume yet.
  EXPECT_EQ(srv->Conexoes(), 1);
  EXPECT_EQ(srv->Retomadas(), 0);

  // The server closes the idle connection: the next call (a send) opens a new one, once, and
  // resumes the TLS session instead of a full handshake.
  std::this_thread::sleep_for(1200ms);
  auto r = cli.Do(Pedido(srv->Url("/ws"), Operacao::Envio, "<d/>"));
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(srv->Conexoes(), 2);
  EXPECT_EQ(srv->Retomadas(), 1);
  // The send reached the server once, although the connection kept for it was gone; with the three
  // calls before, that makes four requests.
  EXPECT_EQ(Copias(srv->Pedidos(), "<d/>"), 1);
  EXPECT_EQ(srv->Pedidos().size(), 4u);
}

TEST_F(Cliente, ConnectionsAreNeverSharedAcrossCertificates) {
  // A second issuer, certified by the same authority.
  const auto& certs = TestCerts::Get();
  // The process number in the name keeps test processes running at the same time out of each
  // other's directory.
  const fs::path dir = fs::temp_directory_path() / ("tucano-cliente-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Needs the openssl command on the PATH. It makes a new key and a signing request, then signs
  // the request with the test authority, so the server accepts this certificate as it does the
  // first one.
  const std::string cmd = "cd '" + dir.string() +
                          "' && openssl req -newkey rsa:2048 -nodes -keyout b.key -out b.csr "
                          "-subj '/CN=OUTRA EMPRESA LTDA:11222333000181' 2>/dev/null && "
                          "openssl x509 -req -in b.csr -CA '" +
                          certs.Path("ca.pem").string() + "' -CAkey '" + certs.Path("ca.key").string() +
                          "' -set_serial 77 -days 2 -out b.pem 2>/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto ler = [&](const char* nome) { return testing::LerArquivo(dir / nome); };
  const std::string certB = ler("b.pem"), chaveB = ler("b.key");
  // Both files are in memory by now, so the directory can go before the later assertions, which
  // may leave the test early.
  fs::remove_all(dir);
  // A memory BIO reads the string's own bytes without copying them, so certB and chaveB must stay
  // unchanged until the PEM is parsed.
  BIO* bc = BIO_new_mem_buf(certB.data(), static_cast<int>(certB.size()));
  BIO* bk = BIO_new_mem_buf(chaveB.data(), static_cast<int>(chaveB.size()));
  std::unique_ptr<X509, void (*)(X509*)> x(PEM_read_bio_X509(bc, nullptr, nullptr, nullptr), X509_free);
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> k(PEM_read_bio_PrivateKey(bk, nullptr, nullptr, nullptr),
                                                   EVP_PKEY_free);
  BIO_free(bc);
  BIO_free(bk);
  // Checked only after both BIOs are freed, so a failure here leaks neither.
  ASSERT_TRUE(x && k);
  auto outro = NewHTTPClient(k.get(), x.get(), certs.Bytes("ca.pem"));
  ASSERT_TRUE(outro.has_value()) << outro.error().Message();

  auto srv = Servidor([](const PedidoHTTP& p) { return Ok(p.Corpo); });
  srv->ManterConexoes(5s);
  const HTTPClient a1 = Novo();
  // The two clients take turns on one server, and each body is the common name its certificate
  // should show. If connections were pooled by host alone, the second call would travel on the
  // first client's connection and the server would see the wrong name.
  const std::pair<const HTTPClient*, std::string> chamadas[] = {
      {&a1, "EMPRESA TESTE LTDA:12345678000195"}, {&*outro, "OUTRA EMPRESA LTDA:11222333000181"},
      {&a1, "EMPRESA TESTE LTDA:12345678000195"}, {&*outro, "OUTRA EMPRESA LTDA:11222333000181"}};
  for (const auto& [cli, cn] : chamadas) {
    auto r = cli->Do(Pedido(srv->Url("/ws"), Operacao::Consulta, cn));
    ASSERT_TRUE(r.has_value()) << r.error().Message();
  }
  const auto pedidos = srv->Pedidos();
  ASSERT_EQ(pedidos.size(), 4u);
  for (const auto& p : pedidos) EXPECT_EQ(p.ClienteCN, p.Corpo);  // each request came with its own certificate
  EXPECT_EQ(srv->Conexoes(), 2);  // one kept connection per certificate
}

TEST_F(Cliente, AConnectionLostAfterTheRequestIsRetriedForAQueryNeverForASend) {
  struct Caso {
    const char* nome;
    Operacao tipo;
    bool respondida;
    long copias;
  } casos[] = {
      {"consulta: repetida numa conexão nova", Operacao::Consulta, true, 2},
      {"autorização: nunca reenviada", Operacao::Envio, false, 1},
  };
  const HTTPClient cli = Novo();
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    // With no connection left over, the first call of each case opens the one that the second call
    // reuses and loses.
    EsvaziarPool();
    // The second request that arrives is read and its connection closed without an answer.
    std::atomic<int> n{0};
    auto srv = Servidor([&n](const PedidoHTTP& p) {
      RespostaHTTP r = Ok(p.Corpo);
      // Requests are counted as they arrive: 1 is answered, 2 is dropped, later ones are answered.
      // For the query, "<b/>" is request 2 and its repeat is request 3, hence two copies and an
      // answer. The send stops at request 2, with one copy and an error.
      r.Derrubar = ++n == 2;
      return r;
    });
    srv->ManterConexoes(5s);
    ASSERT_TRUE(cli.Do(Pedido(srv->Url("/ws"), k.tipo, "<a/>")).has_value());
    auto r = cli.Do(Pedido(srv->Url("/ws"), k.tipo, "<b/>"));
    EXPECT_EQ(r.has_value(), k.respondida) << (r ? r->Body : r.error().Message());
    if (!r) {
      // The server did read the request, so the error must leave open that it was received; a
      // caller could otherwise issue the same send again.
      EXPECT_TRUE(PodeTerSidoRecebida(r.error())) << r.error().Message();
    }
    EXPECT_EQ(Copias(srv->Pedidos(), "<b/>"), k.copias);
  }
}

TEST_F(Cliente, AHostHoldsAtMostItsShareOfCalls) {
  Limites l = LimitesCurtos();
  // With the 1 s of the short limits, the held sends could time out before the test releases them;
  // 20 s leaves room for the refusals and the call to the other host.
  l.Envio = 20s;
  ASSERT_TRUE(Configurar(l).has_value());
  std::atomic<bool> liberar{false};
  auto preso = Servidor([&liberar](const PedidoHTTP&) {
    while (!liberar) std::this_thread::sleep_for(10ms);
    return Ok();
  });
  auto outro = Servidor([](const PedidoHTTP&) { return Ok(); });
  const HTTPClient cli = Novo();

  // 12 sends at once to a host that holds them: 4 go (its share), 4 wait a moment and are
  // refused, 4 are refused at once; meanwhile another host answers.
  std::atomic<int> recusadas{0};
  // Declared after everything the calls use by reference: the destructor of a future from
  // std::async waits for its call, so on an early exit the calls end before `cli` and `preso` are
  // destroyed.
  std::vector<std::future<Result<Resposta>>> envios;
  for (int i = 0; i < 12; ++i) {
    envios.push_back(std::async(std::launch::async, [&] {
      auto r = cli.Do(Pedido(preso->Url("/aut"), Operacao::Envio));
      if (!r && r.error().Code() == kCodigoHostOcupado) ++recusadas;
      return r;
    }));
  }
  while (recusadas < 8) std::this_thread::sleep_for(10ms);
  // At this point eight calls are refused and four still hold their places, so an answer here
  // shows that the share is counted per host.
  auto r = cli.Do(Pedido(outro->Url("/aut"), Operacao::Envio));
  EXPECT_TRUE(r.has_value()) << r.error().Message();
  // Must come before the loop below: the four held handlers wait for this flag, and get() waits
  // for them.
  liberar = true;
  int ok = 0;
  for (auto& f : envios) {
    auto e = f.get();
    if (e) {
      ++ok;
    } else {
      EXPECT_EQ(e.error().Code(), kCodigoHostOcupado) << e.error().Message();
      EXPECT_FALSE(PodeTerSidoRecebida(e.error()));
      EXPECT_EQ(RepetirApos(e.error()), 2);
    }
  }
  EXPECT_EQ(ok, 4);
  // The eight refused calls never reached the server, which is why they may be repeated without
  // risk of a duplicate.
  EXPECT_EQ(preso->Pedidos().size(), 4u);
}

TEST_F(Cliente, SendsToAHostThatStoppedAnsweringAreRefusedUntilItAnswersAgain) {
  struct Caso {
    const char* nome;
    bool porConsulta;  // the host answers a status query; else the probe send after Sonda
  } casos[] = {{"volta por uma consulta de status", true}, {"volta pelo envio de sondagem", false}};
  const HTTPClient cli = Novo();
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    std::atomic<bool> lento{true};
    auto srv = Servidor([&lento](const PedidoHTTP&) {
      if (lento) std::this_thread::sleep_for(1500ms);
      return Ok();
    });
    // Both sends overrun the 1 s limit, which brings the host to the two failures in a row set in
    // FalhasSeguidas.
    for (int i = 0; i < 2; ++i) {
      auto r = cli.Do(Pedido(srv->Url("/aut"), Operacao::Envio));
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Code(), kCodigoSemResposta);
    }
    // From here on the server would answer at once, so the refusal that follows comes from the
    // client's own count and not from another timeout.
    lento = false;
    auto recusada = cli.Do(Pedido(srv->Url("/aut"), Operacao::Envio, "<recusada/>"));
    ASSERT_FALSE(recusada.has_value());
    EXPECT_EQ(recusada.error().Code(), kCodigoSefazNaoResponde);
    EXPECT_EQ(recusada.error().Message(),
              srv->Url("/aut") +
                  ": a SEFAZ não responde: emita em contingência offline (2 chamadas seguidas sem resposta; nada foi "
                  "enviado)");
    EXPECT_FALSE(PodeTerSidoRecebida(recusada.error()));
    EXPECT_EQ(RepetirApos(recusada.error()), 1);
    EXPECT_EQ(Copias(srv->Pedidos(), "<recusada/>"), 0);

    if (k.porConsulta) {
      // Queries still go through while sends are refused, and an answered one opens the host to
      // sends again without waiting for Sonda.
      ASSERT_TRUE(cli.Do(Pedido(srv->Url("/status"), Operacao::Consulta)).has_value());
    } else {
      // Waits out the 1 s of Sonda, after which one send is let through to test the host.
      std::this_thread::sleep_for(1100ms);
    }
    // In the second case the first of these sends is the probe itself; the other shows that its
    // answer lifted the refusal for the sends after it.
    for (int i = 0; i < 2; ++i) {
      auto r = cli.Do(Pedido(srv->Url("/aut"), Operacao::Envio, "<depois/>"));
      EXPECT_TRUE(r.has_value()) << r.error().Message();
    }
    EXPECT_EQ(Copias(srv->Pedidos(), "<depois/>"), 2);
  }
}

// Runs outside the fixture, so the limits in force are the defaults, which the fixture's TearDown
// restores. One zero field is enough to refuse the whole set, and the limits in force stay as they
// were.
TEST(Limites, OnlyPositiveValuesAreAccepted) {
  Limites l;
  l.Envio = 0ms;
  auto r = Configurar(l);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "os limites das chamadas à SEFAZ devem ser positivos");
  EXPECT_EQ(LimitesAtuais().Envio, Limites{}.Envio);
}

}  // namespace
}  // namespace tucano::client
