#include "views/api/serve.hpp"

#include <memory>

#include "config/load.hpp"
#include "config/servidores.hpp"
#include "core/logx.hpp"
#include "core/files.hpp"
#include "views/api/api_handler.hpp"
#include "views/api/router.hpp"
#include "views/api/routes.hpp"
#include "views/api/server.hpp"

namespace tucano::views::api {
namespace {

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

ServerOptions Options(const Flags& flags) {
  ServerOptions o;
  o.workers = static_cast<std::size_t>(flags.workers);
  o.maxHeaderBytes = static_cast<std::size_t>(flags.maxHeaderBytes);
  o.maxBodyBytes = static_cast<std::size_t>(flags.maxBodyBytes);
  o.idleTimeout = std::chrono::seconds(flags.idleTimeout);
  o.readTimeout = std::chrono::seconds(flags.readTimeout);
  return o;
}

}  // namespace

int Serve(const Flags& flags) {
  // The endpoint tables are parsed before anything is served and only read afterwards.
  if (auto tabelas = config::CarregarServidores(); !tabelas) {
    logx::Print(tabelas.error().Message());
    return 1;
  }
  auto initial = InitialConfig(flags.config);
  if (!initial) return 1;

  Router router;
  APIHandler handler(std::move(initial->config), std::move(initial->email));
  RegisterRoutes(router, handler);

  HttpServer server(router, Options(flags));
  std::string address = ":" + flags.port;
  logx::Outf("Servidor iniciado em {}", address);
  Result<void> served;
  if (auto port = PortNumber(flags.port); !port) {
    served = Fail(std::move(port.error()));
  } else if (auto bound = server.Listen("0.0.0.0", *port); !bound) {
    served = Failf("listen tcp {}: {}", address, bound.error().Message());
  } else {
    logx::Outf("⇨ http server started on 0.0.0.0:{}\n", *bound);
    served = server.Run();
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
