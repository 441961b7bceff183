#include "views/api/serve.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <thread>

#include "config/load.hpp"
#include "config/servidores.hpp"
#include "core/logx.hpp"
#include "core/files.hpp"
#include "store/armazem_arquivos.hpp"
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

// SIGTERM and SIGINT are taken by a watcher thread (sigtimedwait), not by a handler: they
// are blocked here, before any thread starts, so that every thread inherits the mask.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Each idle keep-alive connection is a descriptor: the soft limit (often 1024) is raised to
// the hard one.
void RaiseOpenFileLimit() {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
}

// Until destroyed, a termination signal stops `server`: no new connections, requests in
// progress get up to `drain` to finish.
class StopOnSignal {
 public:
  StopOnSignal(HttpServer& server, std::chrono::seconds drain)
      : thread_([this, &server, drain] {
          sigset_t set = StopSignals();
          timespec tick{0, 200 * 1000 * 1000};
          while (!done_) {
            int sig = sigtimedwait(&set, nullptr, &tick);
            if (sig < 0) continue;
            logx::Printf("Sinal {} recebido: encerrando após as requisições em andamento (até {} s).",
                         sig == SIGTERM ? "SIGTERM" : "SIGINT", drain.count());
            if (!server.Stop(drain)) logx::Print("AVISO: prazo de encerramento esgotado com requisições em andamento.");
            return;
          }
        }) {}
  ~StopOnSignal() {
    done_ = true;
    thread_.join();
  }
  StopOnSignal(const StopOnSignal&) = delete;
  StopOnSignal& operator=(const StopOnSignal&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Opens the port on every interface: one dual-stack socket on "::", or "0.0.0.0" where the
// machine has no IPv6. The address listened on and the port, or the error of "::".
Result<std::pair<std::string, int>> ListenEverywhere(HttpServer& server, int port) {
  auto v6 = server.Listen("::", port);
  if (v6) return std::pair<std::string, int>("[::]", *v6);
  auto v4 = server.Listen("0.0.0.0", port);
  if (v4) return std::pair<std::string, int>("0.0.0.0", *v4);
  return Fail(std::move(v6.error()));
}

}  // namespace

int Serve(const Flags& flags) {
  sigset_t stop = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  RaiseOpenFileLimit();
  // The endpoint tables are parsed before anything is served and only read afterwards.
  if (auto tabelas = config::CarregarServidores(); !tabelas) {
    logx::Print(tabelas.error().Message());
    return 1;
  }
  auto initial = InitialConfig(flags.config);
  if (!initial) return 1;
  // Temporary files of writes a crash interrupted are never documents: they go before serving.
  store::LimparRaizes(initial->config);

  Router router;
  APIHandler handler(std::move(initial->config), std::move(initial->email));
  RegisterRoutes(router, handler);

  HttpServer server(router, Options(flags));
  std::string address = ":" + flags.port;
  logx::Outf("Servidor iniciado em {}", address);
  Result<void> served;
  if (auto port = PortNumber(flags.port); !port) {
    served = Fail(std::move(port.error()));
  } else if (auto bound = ListenEverywhere(server, *port); !bound) {
    served = Failf("listen tcp {}: {}", address, bound.error().Message());
  } else {
    logx::Outf("⇨ http server started on {}:{}\n", bound->first, bound->second);
    StopOnSignal watcher(server, std::chrono::seconds(flags.drainTimeout));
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
