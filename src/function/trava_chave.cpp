/*
 * Keeps one reference-counted mutex per key in a process-wide table, so an entry stays there only
 * while some lock object holds or awaits it.
 */
#include "function/trava_chave.hpp"

#include <map>
#include <mutex>

namespace tucano::function {

struct TravaChave::Entrada {
  std::mutex mu;
  int usuarios = 0;  // guarded by the table's mutex
};

namespace {
std::mutex tabelaMu;
std::map<std::string, std::shared_ptr<TravaChave::Entrada>, std::less<>>& Tabela() {
  static std::map<std::string, std::shared_ptr<TravaChave::Entrada>, std::less<>> t;
  return t;
}
}  // namespace

TravaChave::TravaChave(std::string chave) : chave_(std::move(chave)) {
  {
    std::lock_guard lk(tabelaMu);
    auto& e = Tabela()[chave_];
    if (!e) e = std::make_shared<Entrada>();
    ++e->usuarios;
    entrada_ = e;
  }
  // Locked after tabelaMu is released, so waiting on one key does not block the others.
  entrada_->mu.lock();
}

TravaChave::~TravaChave() {
  entrada_->mu.unlock();
  std::lock_guard lk(tabelaMu);
  if (--entrada_->usuarios == 0) Tabela().erase(chave_);
}

}  // namespace tucano::function
