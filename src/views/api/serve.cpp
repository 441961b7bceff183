#include "views/api/serve.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

#include "client/http_client.hpp"
#include "config/load.hpp"
#include "config/servidores.hpp"
#include "controller/remetente.hpp"
#include "core/logx.hpp"
#include "core/files.hpp"
#include "store/armazem_arquivos.hpp"
#include "store/armazem_pg.hpp"
#include "store/libpq.hpp"
#include "views/api/api_handler.hpp"
#include "views/api/respond.hpp"
#include "views/api/router.hpp"
#include "views/api/tokens.hpp"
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
  o.immediatePaths = {"/health"};  // its handler answers from memory
  return o;
}

// The limits of the calls to the tax authorities; by default each host holds at most a quarter
// of the workers, so /health and the other authorities keep theirs.
client::Limites LimitesSefaz(const Flags& flags) {
  using std::chrono::seconds;
  client::Limites l;
  l.Conexao = seconds(flags.sefazConnectTimeout);
  l.Envio = seconds(flags.sefazSendTimeout);
  l.Consulta = seconds(flags.sefazQueryTimeout);
  l.Ociosa = seconds(flags.sefazIdleTimeout);
  const std::int64_t porHost = flags.sefazPerHost > 0 ? flags.sefazPerHost : std::max<std::int64_t>(1, flags.workers / 4);
  l.PorHost = static_cast<std::size_t>(porHost);
  l.FalhasSeguidas = static_cast<int>(flags.sefazFailures);
  l.Sonda = seconds(flags.sefazProbeInterval);
  return l;
}

// SIGTERM and SIGINT (and SIGHUP, with a token file to read again) are taken by a watcher
// thread (sigtimedwait), not by a handler: they are blocked here, before any thread starts, so
// that every thread inherits the mask.
sigset_t WatchedSignals(bool reload) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (reload) sigaddset(&set, SIGHUP);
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
// progress get up to `drain` to finish. SIGHUP reads `tokens` again, when there is a token file.
class StopOnSignal {
 public:
  StopOnSignal(HttpServer& server, std::chrono::seconds drain, Tokens* tokens)
      : thread_([this, &server, drain, tokens] {
          sigset_t set = WatchedSignals(tokens != nullptr);
          timespec tick{0, 200 * 1000 * 1000};
          while (!done_) {
            int sig = sigtimedwait(&set, nullptr, &tick);
            if (sig < 0) continue;
            if (sig == SIGHUP) {
              if (auto ok = tokens->Recarregar(); !ok) {
                logx::Printf("SIGHUP: tokens mantidos; {}", ok.error().Message());
              } else {
                logx::Printf("SIGHUP: arquivo de tokens {} lido de novo.", tokens->Caminho());
              }
              continue;
            }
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

// Every request but those of the free paths must carry a listed token.
Gate TokenGate(const Tokens& tokens) {
  return [&tokens](const Request& req, Response& res, std::string& client) {
    if (CaminhoLivre(req.method, req.path)) return true;
    if (auto nome = tokens.Cliente(req.Header("Authorization"))) {
      client = std::move(*nome);
      return true;
    }
    res.SetHeader("WWW-Authenticate", "Bearer");
    WriteMessage(req, res, 401, "não autorizado: envie o cabeçalho Authorization: Bearer com o token de um cliente cadastrado");
    return false;
  };
}

// An IPv6 address without the brackets of "[::1]"; anything else as it is.
std::string SemColchetes(const std::string& address) {
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') return address.substr(1, address.size() - 2);
  return address;
}

// The address as written before ":port": an IPv6 address in brackets.
std::string ComColchetes(const std::string& address) {
  const std::string bare = SemColchetes(address);
  return bare.find(':') == std::string::npos ? bare : "[" + bare + "]";
}

// Opens the port on every interface: one dual-stack socket on "::", or "0.0.0.0" where the
// machine has no IPv6. The address listened on and the port, or the error of "::".
Result<std::pair<std::string, int>> ListenEverywhere(HttpServer& server, int port) {
  auto v6 = server.Listen("::", port);
  if (v6) return std::pair<std::string, int>("[::]", *v6);
  auto v4 = server.Listen("0.0.0.0", port);
  if (v4) return std::pair<std::string, int>("0.0.0.0", *v4);
  return Fail(std::move(v6.error()));
}

// Opens the port on the address of -listen ("[::1]" may be written with its brackets).
Result<std::pair<std::string, int>> ListenOn(HttpServer& server, const std::string& address, int port) {
  auto bound = server.Listen(SemColchetes(address), port);
  if (!bound) return Fail(std::move(bound.error()));
  return std::pair<std::string, int>(ComColchetes(address), *bound);
}

}  // namespace

int Serve(const Flags& flags) {
  sigset_t watched = WatchedSignals(!flags.tokens.empty());
  pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  RaiseOpenFileLimit();
  std::unique_ptr<Tokens> tokens;
  if (!flags.tokens.empty()) {
    auto lidos = Tokens::Abrir(flags.tokens);
    if (!lidos) {
      logx::Print(lidos.error().Message());
      return 1;
    }
    tokens = std::move(*lidos);
  }
  // The endpoint tables are parsed before anything is served and only read afterwards.
  if (auto tabelas = config::CarregarServidores(); !tabelas) {
    logx::Print(tabelas.error().Message());
    return 1;
  }
  auto initial = InitialConfig(flags.config);
  if (!initial) return 1;
  if (auto ok = client::Configurar(LimitesSefaz(flags)); !ok) {
    logx::Print(ok.error().Message());
    return 1;
  }
  // Temporary files of writes a crash interrupted are never documents: they go before serving.
  store::LimparRaizes(initial->config);
  if (!flags.store.empty()) {
    auto banco = store::AbrirPostgres(flags.store);
    if (!banco) {
      logx::Printf("ERRO FATAL: Falha ao abrir o banco de dados dos documentos: {}", banco.error().Message());
      return 1;
    }
    store::Compartilhar(std::move(*banco));
    logx::Printf("Documentos guardados no PostgreSQL: {}", store::pg::SemSenha(flags.store));
  }

  controller::OpcoesFila fila;
  fila.Intervalo = flags.filaIntervalo;
  fila.EsperaMaxima = flags.filaEsperaMaxima;
  fila.PorHora = static_cast<int>(std::min<std::int64_t>(flags.filaPorHora, 1 << 20));
  fila.Prazo = std::chrono::duration_cast<std::chrono::seconds>(flags.filaPrazo);
  Router router;
  APIHandler handler(std::move(initial->config), std::move(initial->email));
  RegisterRoutes(router, handler, fila);
  if (tokens) router.SetGate(TokenGate(*tokens));
  // The background sender lives while the service serves (it reads the configuration in memory).
  std::optional<controller::Remetente> remetente;
  if (flags.fila) remetente.emplace([&handler] { return handler.Config(); }, fila);

  HttpServer server(router, Options(flags));
  std::string address = (flags.listen.empty() ? "" : ComColchetes(flags.listen)) + ":" + flags.port;
  logx::Outf("Servidor iniciado em {}", address);
  Result<void> served;
  if (auto port = PortNumber(flags.port); !port) {
    served = Fail(std::move(port.error()));
  } else if (auto bound = flags.listen.empty() ? ListenEverywhere(server, *port) : ListenOn(server, flags.listen, *port);
             !bound) {
    served = Failf("listen tcp {}: {}", address, bound.error().Message());
  } else {
    logx::Outf("⇨ http server started on {}:{}\n", bound->first, bound->second);
    StopOnSignal watcher(server, std::chrono::seconds(flags.drainTimeout), tokens.get());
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
