#include "controller/validar_nfce.hpp"

#include "controller/assinar_nfce.hpp"
#include "services/validar_nfe.hpp"

namespace tucano::controller {

Result<std::vector<function::ErroValidacao>> ValidarNFCe(std::string_view texto, const config::ConfigNfce& cfg) {
  auto assinado = AssinarNFCe(texto, cfg);
  if (!assinado) return Fail(std::move(assinado.error()));
  return services::ValidarNFe(*assinado);
}

}  // namespace tucano::controller
