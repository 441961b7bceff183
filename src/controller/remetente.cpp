/*
 * Runs Passo on its own thread once per interval until the destructor sets parar_ under mu_, wakes
 * the wait and joins.
 */
#include "controller/remetente.hpp"

#include <chrono>

#include "core/logx.hpp"

namespace tucano::controller {

// thread_ is declared last, so Rodar starts with the other members already built.
Remetente::Remetente(std::function<config::ConfigNfce()> configuracao, OpcoesFila opcoes)
    : configuracao_(std::move(configuracao)), opcoes_(opcoes), thread_([this] { Rodar(); }) {}

Remetente::~Remetente() {
  {
    std::lock_guard lk(mu_);
    parar_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Remetente::Rodar() {
  logx::Printf("Fila de envio ativa: uma passagem a cada {} ms", opcoes_.Intervalo.count());
  std::unique_lock lk(mu_);
  while (!cv_.wait_for(lk, opcoes_.Intervalo, [this] { return parar_; })) {
    // Released during the pass so that the destructor can set parar_ meanwhile; the next wait then
    // ends at once.
    lk.unlock();
    const config::ConfigNfce cfg = configuracao_();
    if (!cfg.NFE.CNPJ.empty() && !cfg.NFE.Certificado.empty() && !cfg.NFE.Documento.empty()) {
      Passo(cfg, opcoes_, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    }
    lk.lock();
  }
}

}  // namespace tucano::controller
