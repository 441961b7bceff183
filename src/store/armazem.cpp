#include "store/armazem.hpp"

#include <fmt/format.h>

#include "store/armazem_arquivos.hpp"

namespace tucano::store {

std::string ChaveFaixa(std::string_view cnpj, std::string_view ano, std::string_view serie, std::string_view nIni,
                       std::string_view nFin) {
  return fmt::format("{}_{}_inut_{}_{}_{}", cnpj, ano, serie, nIni, nFin);
}

std::unique_ptr<Armazem> Abrir(const config::ConfigNfce& cfg) {
  return AbrirArquivos(Raizes{cfg.NFE.DiretorioLog, cfg.NFE.DiretorioXmlContingencia, cfg.NFE.DiretorioXmlDestinatario});
}

Result<int> GravarUm(Armazem& a, const Novo& doc) {
  auto r = a.Gravar(std::span<const Novo>(&doc, 1));
  if (!r) return Fail(std::move(r.error()));
  return r->front();
}

}  // namespace tucano::store
