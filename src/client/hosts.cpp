#include "client/hosts.hpp"

#include <condition_variable>

namespace tucano::client {

struct EstadoHost {
  std::condition_variable livre;
  std::size_t emUso = 0;
  std::size_t esperando = 0;  // callers waiting for one of the host's calls to end
  int falhas = 0;        // unanswered calls in a row
  bool recusando = false;  // sends refused (after `falhas` reached the limit)
  bool sondando = false;   // the probe send is in flight
  Hosts::Clock::time_point proximaSonda{};
  Limites limites;  // those of the last call, for the bookkeeping at its end
};

Hosts::Vaga::Vaga(Vaga&& o) noexcept : hosts_(o.hosts_), estado_(o.estado_), sonda_(o.sonda_) {
  o.hosts_ = nullptr;
  o.estado_ = nullptr;
}

Hosts::Vaga::~Vaga() {
  if (hosts_ == nullptr) return;
  std::lock_guard lk(hosts_->mu_);
  --estado_->emUso;
  if (sonda_) estado_->sondando = false;
  estado_->livre.notify_one();
}

void Hosts::Vaga::Registrar(Desfecho d) {
  if (hosts_ == nullptr || d == Desfecho::Outro) return;
  std::lock_guard lk(hosts_->mu_);
  EstadoHost& e = *estado_;
  if (d == Desfecho::Respondeu) {
    e.falhas = 0;
    e.recusando = false;
    return;
  }
  ++e.falhas;
  if (e.falhas >= e.limites.FalhasSeguidas) {
    e.recusando = true;
    e.proximaSonda = Clock::now() + e.limites.Sonda;
  }
}

Result<Hosts::Vaga> Hosts::Entrar(const std::string& host, Operacao tipo, const Limites& l) {
  std::unique_lock lk(mu_);
  auto it = estados_.find(host);
  if (it == estados_.end()) {
    it = estados_.emplace(host, std::make_unique<EstadoHost>()).first;
  }
  EstadoHost& e = *it->second;
  e.limites = l;
  bool sonda = false;
  if (tipo == Operacao::Envio && e.recusando) {
    const auto agora = Clock::now();
    if (e.sondando || agora < e.proximaSonda) {
      return Fail(Error(fmt::format("a SEFAZ não responde: emita em contingência offline ({} chamadas seguidas sem "
                                    "resposta; nada foi enviado)",
                                    e.falhas),
                        kCodigoSefazNaoResponde));
    }
    sonda = true;  // this send tries the host again; the others keep being refused meanwhile
    e.sondando = true;
  }
  // At most as many callers wait as may call: the host holds at most twice its share of workers.
  bool livre = e.emUso < l.PorHost;
  if (!livre && e.esperando < l.PorHost) {
    ++e.esperando;
    livre = e.livre.wait_for(lk, l.EsperaVaga, [&] { return e.emUso < l.PorHost; });
    --e.esperando;
  }
  if (!livre) {
    if (sonda) e.sondando = false;
    return Fail(Error(
        fmt::format("{} chamadas à SEFAZ já em andamento; nada foi enviado, tente novamente em instantes", e.emUso),
                      kCodigoHostOcupado));
  }
  ++e.emUso;
  Vaga v;
  v.hosts_ = this;
  v.estado_ = &e;
  v.sonda_ = sonda;
  return v;
}

void Hosts::Esquecer() {
  std::lock_guard lk(mu_);
  for (auto& [_, e] : estados_) {
    e->falhas = 0;
    e->recusando = false;
  }
}

Hosts& HostsDoProcesso() {
  static Hosts* hosts = new Hosts();  // never destroyed: calls may end during exit
  return *hosts;
}

}  // namespace tucano::client
