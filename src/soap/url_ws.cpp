/*
 * Turns an operation name into a service name, looks up that service's address in the
 * configuration and separates real addresses from error texts, which the lookup returns in the
 * same string.
 */
#include "soap/url_ws.hpp"

#include <algorithm>
#include <cctype>

#include "config/servidores.hpp"

namespace tucano::soap {

Result<std::string> GetURLWS(std::string_view operacao, const config::ConfigNfce& cfg) {
  std::string op(operacao);
  std::transform(op.begin(), op.end(), op.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  std::string_view servico;
  // An operation outside this list leaves `servico` empty and still goes to the lookup, whose
  // answer then decides the result.
  if (op == "AUTORIZACAO") servico = "NfeRecepcao4";
  else if (op == "RETAUTORIZACAO") servico = "NfeRetRecepcao4";
  else if (op == "CONSULTAPROTOCOLO") servico = "NfeConsulta4";
  else if (op == "CONSULTASTATUS") servico = cfg.NFE.Documento == "NFCOM" ? "NFComStatusServico" : "NfeStatusServico4";
  else if (op == "EVENTO") servico = "nfeRecepcaoEvento4";
  else if (op == "INUTILIZACAO") servico = "NfeInutilizacao4";
  else if (op == "CONSULTACADASTRO") servico = "CadConsulta4";
  std::string url = config::GetServerConfig(servico, cfg);
  if (config::EhErroServidor(url)) return Fail(std::move(url));
  return url;
}

}  // namespace tucano::soap
