/*
 * Asks the authority two read-only questions: whether its service is running, and what it holds
 * for one access key. Both functions follow the same path: resolve the address, fill the request
 * record, load the certificate, build the HTTP client, send, and parse the answer. Each returns
 * the parsed record together with the raw text. Only the query by key writes to the store, after a
 * successful parse.
 */
#include "services/consulta.hpp"

#include "client/http_client.hpp"
#include "core/logx.hpp"
#include "function/armazenamento.hpp"
#include "function/certificado.hpp"
#include "function/codigos.hpp"
#include "model/xml.hpp"
#include "soap/envelope.hpp"
#include "soap/url_ws.hpp"
#include "store/armazem.hpp"

namespace tucano::services {

Result<StatusServico> ConsultaStatServ(const config::ConfigNfce& cfg, std::span<const soap::AjusteRequisicao> ajustes) {
  const int cuf = function::GetcUF(cfg.NFE.UF);
  const int tpAmb = function::GetAmbiente(cfg.NFE.Ambiente);
  auto url = soap::GetURLWS("ConsultaStatus", cfg);
  if (!url) return Failf("ocorreu um erro na Funcao getURLWS: {}", url.error().Message());

  model::ConsStatServ cons;
  cons.Versao = "4.00";
  cons.TpAmb = tpAmb;
  cons.CUF = cuf;
  cons.XServ = "STATUS";

  auto pem = function::GerarPEM(cfg.NFE.Certificado, cfg.NFE.SenhaCertificado);
  if (!pem) return Fail(Error::Wrap(std::move(pem.error()), "erro ao gerar PEM do certificado"));
  auto cli = client::NewHTTPClient((*pem)->PrivateKey.get(), (*pem)->Certificate.get(), (*pem)->CaPEM);
  if (!cli) {
    // Printed before the error is moved into the wrapped one below; afterwards its message could
    // no longer be relied on.
    logx::Outf("Erro na criação do HTTP Client e leitura do certificado. Detalhes: {}\n", cli.error().Message());
    return Fail(Error::Wrap(std::move(cli.error()), "Erro na criação do HTTP Client e leitura do certificado. Detalhes"));
  }
  const std::string ns = fmt::format("{}/wsdl/NFeStatusServico4", soap::kNFeNamespace);
  auto xml = soap::SendRequest(model::ToXML(cons), *url, ns, ns + "/nfeStatusServicoNF", *cli, "Status", ajustes);
  if (!xml) return Fail(Error::Wrap(std::move(xml.error()), "ocorreu um erro na Funcao sendRequest"));
  auto ret = model::FromXML<model::RetConsStatServ>(*xml);
  if (!ret) return Fail(Error::Wrap(std::move(ret.error()), "ocorreu um erro na Funcao Unmarshal"));
  // The raw text is moved out only here, after the parser has read it.
  return StatusServico{std::move(*ret), std::move(*xml)};
}

Result<SituacaoNFe> Consultar(std::string_view chave, const config::ConfigNfce& cfg) {
  // A malformed key is refused before the certificate is loaded or the network used.
  if (auto ok = function::ChecarChave(chave); !ok) return Fail(std::move(ok.error()));
  const int tpAmb = function::GetAmbiente(cfg.NFE.Ambiente);
  auto url = soap::GetURLWS("ConsultaProtocolo", cfg);
  if (!url) return Fail(std::move(url.error()));

  model::ConsSitNFe cons;
  cons.Versao = "4.00";
  cons.TpAmb = tpAmb;
  cons.XServ = "CONSULTAR";
  cons.ChNFe = chave;

  auto pem = function::GerarPEM(cfg.NFE.Certificado, cfg.NFE.SenhaCertificado);
  if (!pem) return Fail(std::move(pem.error()));
  auto cli = client::NewHTTPClient((*pem)->PrivateKey.get(), (*pem)->Certificate.get(), (*pem)->CaPEM);
  if (!cli) {
    logx::Outf("Erro ao obter HTTP Client do pool. Detalhes: {}\n", cli.error().Message());
    return Fail(std::move(cli.error()));
  }
  const std::string ns = fmt::format("{}/wsdl/NFeConsultaProtocolo4", soap::kNFeNamespace);
  // The adjustments are fixed here, whereas ConsultaStatServ takes them from its caller.
  const soap::AjusteRequisicao ajustes[] = {soap::UserAgentPadrao()};
  auto xml = soap::SendRequest(model::ToXML(cons), *url, ns, ns + "/nfeConsultaNF", *cli, "Consulta", ajustes);
  if (!xml) return Fail(std::move(xml.error()));
  auto ret = model::FromXML<model::RetConsSitNFe>(*xml);
  if (!ret) return Fail(std::move(ret.error()));

  auto armazem = store::Abrir(cfg);
  // Reached only with a parsed answer, so an unreadable one leaves no record. Cancelar comes
  // through here as well, so its first query and each repeated one are also stored as attempts.
  // The text is still needed for the result, so it is moved only in the return.
  if (auto ok = store::GravarUm(*armazem, store::Novo{{cfg.NFE.CNPJ, std::string(chave), store::Tipo::Consulta}, *xml});
      !ok) {
    logx::Outf("{}\n", ok.error().Message());
  }
  return SituacaoNFe{std::move(*ret), std::move(*xml)};
}

}  // namespace tucano::services
