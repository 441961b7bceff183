#pragma once
// The calls in flight to each authority host and whether the host answers: at most
// Limites::PorHost calls at once per host (as many more callers wait Limites::EsperaVaga for one,
// the others are refused at once), and after Limites::FalhasSeguidas unanswered calls in a row, sends to the host are
// refused at once until a call to it gets an answer again (a query, a status, or the one send let
// through every Limites::Sonda as a probe).
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "client/http_client.hpp"

namespace tucano::client {

struct EstadoHost;  // one host's calls in flight and failures (private to the .cpp)

// How a call to a host ended, for the count of unanswered calls.
enum class Desfecho {
  Respondeu,    // an HTTP answer arrived (any status)
  SemResposta,  // no connection, or no answer within the limit, or the connection dropped
  Outro,        // anything else (e.g. a TLS refusal): says nothing about the host
};

class Hosts {
 public:
  using Clock = std::chrono::steady_clock;

  // One call's hold on its host's share; released on destruction.
  class Vaga {
   public:
    Vaga() = default;
    Vaga(Vaga&& o) noexcept;
    Vaga& operator=(Vaga&&) = delete;
    ~Vaga();
    // Records how the call ended (before the hold is released).
    void Registrar(Desfecho d);

   private:
    friend class Hosts;
    Hosts* hosts_ = nullptr;
    EstadoHost* estado_ = nullptr;
    bool sonda_ = false;
  };

  // A hold on `host` for a call of kind `tipo`. Fails kCodigoSefazNaoResponde (a send while
  // the host does not answer and no probe is due) or kCodigoHostOcupado (no share freed within
  // the wait).
  [[nodiscard]] Result<Vaga> Entrar(const std::string& host, Operacao tipo, const Limites& l);
  // Forgets every host's failures (its calls in flight stay counted).
  void Esquecer();

 private:
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<EstadoHost>, std::less<>> estados_;
};

// The hosts of the process.
Hosts& HostsDoProcesso();

}  // namespace tucano::client
