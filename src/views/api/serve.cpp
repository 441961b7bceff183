#include "views/api/serve.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <sys/socket.h>

#include <httplib.h>

#include "config/load.hpp"
#include "config/servidores.hpp"
#include "core/logx.hpp"
#include "core/files.hpp"
#include "views/api/api_handler.hpp"
#include "views/api/middleware.hpp"
#include "views/api/routes.hpp"

namespace tucano::views::api {
namespace {

// Workers for connections: each keeps one for its whole keep-alive life, and SEFAZ calls
// and browser prints block theirs, so the pool is sized well above the expected peak.
constexpr std::size_t kWorkers = 96;

// cpp-httplib listens with a backlog of 5: a burst of simultaneous clients (a shop's tills
// after an outage) overflows it and waits for SYN retransmits. Its socket is widened here.
class Server : public httplib::Server {
 public:
  void WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

// The configuration and e-mail settings the service starts with; nothing when the file
// exists but cannot be loaded (already logged).
std::optional<config::Loaded> InitialConfig(const std::string& flag) {
  auto found = core::FileExists(flag);
  if (!found || !found->exists) {
    logx::Print("AVISO: Arquivo de configuração não encontrado. API iniciando com configuração vazia.");
    logx::Print("Use o endpoint /setconfig para criar o arquivo de configuração e inicializar a API.");
    return config::Loaded{};
  }
  auto loaded = config::LoadConfig(found->path, "NFCE", std::nullopt, "");
  if (!loaded) {
    logx::Printf("ERRO FATAL: Falha ao carregar configuração de '{}'. Erro: {}", found->path, loaded.error().Message());
    return std::nullopt;
  }
  logx::Printf("Configuração carregada com sucesso de: {}", found->path);
  return std::move(*loaded);
}

// The port number of the flag, or an error in the listener's words.
Result<int> PortNumber(const std::string& port) {
  int n = 0;
  if (port.empty() || port.size() > 5) return Failf("listen tcp :{}: porta inválida", port);
  for (char c : port) {
    if (c < '0' || c > '9') return Failf("listen tcp :{}: porta inválida", port);
    n = n * 10 + (c - '0');
  }
  if (n > 65535) return Failf("listen tcp :{}: porta inválida", port);
  return n;
}

}  // namespace

void ConfigureServer(httplib::Server& server) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  server.set_tcp_nodelay(true);
}

int Serve(const Flags& flags) {
  // The endpoint tables are parsed before anything is served and only read afterwards.
  if (auto tabelas = config::CarregarServidores(); !tabelas) {
    logx::Print(tabelas.error().Message());
    return 1;
  }
  auto initial = InitialConfig(flags.config);
  if (!initial) return 1;

  Server server;
  ConfigureServer(server);
  Router router(server);
  InstallMiddleware(router);
  APIHandler handler(std::move(initial->config), std::move(initial->email));
  RegisterRoutes(router, handler);

  std::string address = ":" + flags.port;
  logx::Outf("Servidor iniciado em {}", address);
  Result<void> served;
  if (auto port = PortNumber(flags.port); !port) {
    served = Fail(std::move(port.error()));
  } else if (!server.bind_to_port("0.0.0.0", *port)) {
    int err = errno;
    served = Failf("listen tcp {}: bind: {}", address, err != 0 ? std::strerror(err) : "falha ao abrir a porta");
  } else {
    server.WidenBacklog();
    logx::Outf("⇨ http server started on 0.0.0.0:{}\n", *port);
    server.listen_after_bind();
  }
  if (!served) {
    logx::Outf("Erro ao iniciar o servidor: {}", served.error().Message());
    logx::Printf("Erro fatal no servidor: {}", served.error().Message());
    return 1;
  }
  logx::Print("Servidor finalizado.");
  return 0;
}

}  // namespace tucano::views::api
