/*
 * Takes the signed XML as given, or has the note signed, and passes it to the validator with the
 * current time in whole seconds.
 */
#include "controller/validar_nfce.hpp"

#include <chrono>

#include "controller/assinar_nfce.hpp"
#include "core/files.hpp"

namespace tucano::controller {

Result<services::ValidacaoNFe> ValidarNFCe(std::string_view texto, const config::ConfigNfce& cfg) {
  std::string assinado;
  if (texto.ends_with(".xml")) {
    auto conteudo = core::ReadFile(std::string(texto));
    if (!conteudo) return Fail(Error::Wrap(std::move(conteudo.error()), "erro ao ler o arquivo XML"));
    // An ".xml" file without a signature leaves assinado empty, so AssinarNFCe below receives the
    // path, not the content read here.
    if (conteudo->find("<SignedInfo") != std::string::npos) assinado = std::move(*conteudo);
  } else if (texto.find("<SignedInfo") != std::string_view::npos) {
    assinado = texto;
  }
  if (assinado.empty()) {
    auto r = AssinarNFCe(texto, cfg);
    if (!r) return Fail(std::move(r.error()));
    assinado = std::move(*r);
  }
  const auto agora = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return services::ValidarNFeAssinada(assinado, cfg, agora);
}

}  // namespace tucano::controller
