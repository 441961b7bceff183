/*
 * Builds, signs and sends the request that voids a range of note numbers. The work is split in two
 * calls: AssinarInutilizacao turns the arguments into a signed and schema-checked text, and
 * EnviarInutilizacao posts that text and parses the answer. The PedidoInutilizacao passed between
 * them must keep its XML untouched, since the signature covers what was serialised.
 */
#include "services/inutilizar.hpp"

#include <charconv>
#include <cstdint>

#include "client/http_client.hpp"
#include "core/logx.hpp"
#include "function/assinatura.hpp"
#include "function/certificado.hpp"
#include "function/codigos.hpp"
#include "model/xml.hpp"
#include "services/assinatura_sem_valores.hpp"
#include "services/pre_envio.hpp"
#include "soap/envelope.hpp"
#include "soap/send_request.hpp"
#include "soap/url_ws.hpp"

namespace tucano::services {
namespace {

// A whole number as a decimal text ("+5" and "-5" accepted, as a signed integer).
std::optional<std::int64_t> Inteiro(std::string_view s) {
  // from_chars accepts a leading minus but not a plus, so the plus is dropped first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end pointer must reach the end of the text, so "12a" is refused; a value beyond 64 bits is
  // refused through ec.
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// "2024" gives "24"; a text of another length passes unchanged and is left for numeroInutilizacao
// to refuse.
std::string_view Ano2(std::string_view ano) { return ano.size() == 4 ? ano.substr(2) : ano; }

}  // namespace

Result<std::string> numeroInutilizacao(std::string_view cUF, std::string_view ano, std::string_view cnpj,
                                       std::string_view modelo, std::string_view serie, std::string_view nIni,
                                       std::string_view nFin) {
  ano = Ano2(ano);
  if (ano.size() != 2) return Fail("O ano deve ter 2 digitos");
  if (cnpj.size() != 14) return Fail("O CNPJ deve ter 14 digitos");
  auto s = Inteiro(serie);
  if (!s) return Fail("Erro: serie deve ser um número válido");
  auto i = Inteiro(nIni);
  if (!i) return Fail("Erro: nIni deve ser um número válido");
  auto f = Inteiro(nFin);
  if (!f) return Fail("Erro: nFin deve ser um número válido");
  // The widths are minimums that pad with zeros and never cut. UF 35, year 2024, model 65, series
  // 1 and numbers 10 to 20 give "3524", the CNPJ, "65", "001", "000000010" and "000000020", 41
  // characters in all.
  return fmt::format("{}{}{}{}{:03}{:09}{:09}", cUF, ano, cnpj, modelo, *s, *i, *f);
}

Result<PedidoInutilizacao> AssinarInutilizacao(std::string_view ano, std::string_view cnpj, std::string_view modelo,
                                               std::string_view serie, std::string_view nIni, std::string_view nFin,
                                               std::string_view xJust, const config::ConfigNfce& cfg) {
  const int tpAmb = function::GetAmbiente(cfg.NFE.Ambiente);
  const std::string cuf = std::to_string(function::GetcUF(cfg.NFE.UF));
  // The defaults are settled before the identifier is built, so that the Id and the separate
  // fields carry the same CNPJ and model.
  if (cnpj.empty()) cnpj = cfg.NFE.CNPJ;
  if (modelo.empty()) modelo = "65";
  auto id = numeroInutilizacao(cuf, ano, cnpj, modelo, serie, nIni, nFin);
  if (!id) return Fail(std::move(id.error()));

  PedidoInutilizacao p;
  model::InutNFe& inut = p.Inut;
  inut.Xmlns = soap::kNFeNamespace;
  inut.Versao = "4.00";
  auto& inf = inut.InfInut;
  inf.Id = "ID" + *id;
  inf.TpAmb = tpAmb;
  inf.XServ = "INUTILIZAR";
  inf.CUF = cuf;
  inf.Ano = Ano2(ano);
  inf.CNPJ = cnpj;
  inf.Mod = modelo;
  // Series and numbers go in as given, while the Id holds them padded: a series "1" here stands as
  // "001" there.
  inf.Serie = serie;
  inf.NNFIni = nIni;
  inf.NNFFin = nFin;
  inf.XJust = xJust;
  // The signature block is attached before signing and filled in afterwards; it refers to inf.Id,
  // which must therefore be set already.
  inut.Signature = AssinaturaSemValores(inf.Id);

  auto valores = function::ToSign(model::ToXML(inut), cfg.NFE.Certificado, cfg.NFE.SenhaCertificado, "infInut");
  if (!valores) {
    logx::Outf("{}\n", valores.error().Message());
    return Fail(std::move(valores.error()));
  }
  inut.Signature->SignedInfo->Reference->DigestValue = std::move(valores->DigestValue);
  inut.Signature->SignatureValue.emplace().Value = std::move(valores->SignatureValue);
  inut.Signature->KeyInfo.emplace().X509Data.emplace().X509Certificate = std::move(valores->X509Certificate);
  // Second serialisation, now with the signature values; the first only fed the signing. Nothing
  // in infInut may change between the two, or the digest would no longer match.
  p.XML = model::ToXML(inut);
  if (auto ok = ConferirInutilizacao(p.XML); !ok) return Fail(std::move(ok.error()));
  return p;
}

Result<ResultadoInutilizacao> EnviarInutilizacao(const PedidoInutilizacao& pedido, const config::ConfigNfce& cfg) {
  // pem owns the key and the certificate, and the client is given bare pointers to them, so pem
  // stays in scope until the exchange is over.
  auto pem = function::GerarPEM(cfg.NFE.Certificado, cfg.NFE.SenhaCertificado);
  if (!pem) return Fail(std::move(pem.error()));
  auto cli = client::NewHTTPClient((*pem)->PrivateKey.get(), (*pem)->Certificate.get(), (*pem)->CaPEM);
  if (!cli) {
    logx::Outf("Erro ao obter HTTP Client do pool: {}\n", cli.error().Message());
    return Fail(std::move(cli.error()));
  }
  auto url = soap::GetURLWS("Inutilizacao", cfg);
  if (!url) return Fail(std::move(url.error()));

  const std::string ns = fmt::format("{}/wsdl/NFeInutilizacao4", soap::kNFeNamespace);
  const soap::AjusteRequisicao ajustes[] = {soap::UserAgentPadrao()};
  auto resposta = soap::SendRequest(pedido.XML, *url, ns, "", *cli, "Inutiliza", ajustes);
  if (!resposta) return Fail(std::move(resposta.error()));
  auto ret = model::FromXML<model::RetInutNFe>(*resposta);
  // Keeps the reader's message but sets the code SendRequest uses for an unreadable answer, so a
  // caller can test one code for both.
  if (!ret) return Fail(Error(ret.error().Message(), client::kCodigoRespostaIlegivel));
  return ResultadoInutilizacao{std::move(*resposta), std::move(*ret)};
}

}  // namespace tucano::services
