/*
 * Builds voiding-range names and picks the store an operation works with: the process-wide one
 * when set, otherwise a new file store over the configuration's three folders. The shared pointer
 * is read and replaced under one mutex.
 */
#include "store/armazem.hpp"

#include <mutex>

#include <fmt/format.h>

#include "store/armazem_arquivos.hpp"

namespace tucano::store {

std::string ChaveFaixa(std::string_view cnpj, std::string_view ano, std::string_view serie, std::string_view nIni,
                       std::string_view nFin) {
  return fmt::format("{}_{}_inut_{}_{}_{}", cnpj, ano, serie, nIni, nFin);
}

namespace {

std::mutex compartilhadoMu;
std::shared_ptr<Armazem>& Unico() {
  static std::shared_ptr<Armazem> a;
  return a;
}

}  // namespace

void Compartilhar(std::shared_ptr<Armazem> a) {
  std::lock_guard lk(compartilhadoMu);
  Unico() = std::move(a);
}

std::shared_ptr<Armazem> Compartilhado() {
  std::lock_guard lk(compartilhadoMu);
  return Unico();
}

std::shared_ptr<Armazem> Abrir(const config::ConfigNfce& cfg) {
  // The returned pointer is a copy, so an operation keeps its store alive even if Compartilhar
  // replaces it meanwhile.
  if (auto a = Compartilhado()) return a;
  return AbrirArquivos(Raizes{cfg.NFE.DiretorioLog, cfg.NFE.DiretorioXmlContingencia, cfg.NFE.DiretorioXmlDestinatario});
}

Result<int> GravarUm(Armazem& a, const Novo& doc) {
  auto r = a.Gravar(std::span<const Novo>(&doc, 1));
  if (!r) return Fail(std::move(r.error()));
  return r->front();
}

}  // namespace tucano::store
