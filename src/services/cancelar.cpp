#include "services/cancelar.hpp"

#include "client/http_client.hpp"
#include "core/files.hpp"
#include "core/logx.hpp"
#include "function/armazenamento.hpp"
#include "function/assinatura.hpp"
#include "function/certificado.hpp"
#include "function/data_atual.hpp"
#include "model/xml.hpp"
#include "services/assinatura_sem_valores.hpp"
#include "services/consulta.hpp"
#include "soap/envelope.hpp"
#include "soap/send_request.hpp"
#include "soap/url_ws.hpp"

namespace tucano::services {
namespace {

// The event time with a zone: kept when it already has one, else `fuso` (default "-03:00")
// appended. No time means now, in the time of the issuer's state (the key's first two digits).
std::string ComFuso(std::string_view dh, std::string_view fuso, std::string_view chave) {
  std::string t = dh.empty() ? function::GetDataAtual(chave.substr(0, 2)) : std::string(dh);
  const bool temZona = t.size() >= 20 && (t.find_first_of("+-", 19) != std::string::npos || t.ends_with('Z'));
  if (!temZona && !t.ends_with('Z')) t += fuso.empty() ? std::string_view("-03:00") : fuso;
  return t;
}

}  // namespace

Result<model::ProcEventoNFe> Cancelar(std::string_view chave, std::string_view nProt, std::string_view xJust,
                                      std::string_view dhEvento, std::string_view nSeqEvento, std::string_view fuso,
                                      const config::ConfigNfce& cfg) {
  auto cons = Consultar(chave, cfg);
  if (!cons) return Fail(Error::Wrap(std::move(cons.error()), "falha na consulta da NFC-e"));
  if (!cons->Ret.ProtNFe || !cons->Ret.ProtNFe->InfProt || nProt.empty()) {
    return Fail("NFC-e sem retorno do protocolo informado!");
  }
  const std::string seq = nSeqEvento.empty() ? std::string("1") : std::string(nSeqEvento);

  model::EventoNFe ev;
  ev.Xmlns = soap::kNFeNamespace;
  ev.Versao = "1.00";
  auto& inf = ev.InfEvento;
  inf.Id = fmt::format("ID110111{}{}{}", chave, seq.size() < 2 ? "0" : "", seq);
  inf.COrgao = cons->Ret.CUF;
  inf.TpAmb = cons->Ret.TpAmb;
  inf.CNPJ = cfg.NFE.CNPJ;
  inf.ChNFe = chave;
  inf.DhEvento = ComFuso(dhEvento, fuso, chave);
  inf.TpEvento = "110111";
  inf.NSeqEvento = seq;
  inf.VerEvento = "1.00";
  inf.DetEvento.Versao = "1.00";
  inf.DetEvento.DescEvento = "Cancelamento";
  inf.DetEvento.NProt = cons->Ret.ProtNFe->InfProt->NProt;
  inf.DetEvento.XJust = xJust;
  ev.Signature = AssinaturaSemValores(inf.Id);

  auto valores = function::ToSign(model::ToXML(ev), cfg.NFE.Certificado, cfg.NFE.SenhaCertificado, "infEvento");
  if (!valores) return Fail(Error::Wrap(std::move(valores.error()), "falha ao assinar evento"));
  ev.Signature->SignedInfo->Reference->DigestValue = std::move(valores->DigestValue);
  ev.Signature->SignatureValue.emplace().Value = std::move(valores->SignatureValue);
  ev.Signature->KeyInfo.emplace().X509Data.emplace().X509Certificate = std::move(valores->X509Certificate);
  const std::string assinado = model::ToXML(ev);

  std::string dir, sufixo;
  if (!cfg.NFE.DiretorioLog.empty()) {
    if (auto d = function::DiretorioEmissor(cfg.NFE.DiretorioLog, cfg.NFE.CNPJ); d) {
      dir = std::move(*d);
      const std::string base(chave);
      if (auto ret = core::ReadFile(fmt::format("{}/{}-canc-ret.xml", dir, base));
          ret && function::ContemEventoRegistrado(*ret)) {
        sufixo = function::SufixoLivre(dir, base, {"-canc-env", "-canc-ret"});
      }
      if (auto ok = function::SaveXmlLog(dir, base + "-canc-env" + sufixo, function::FormatarXMLParaSEFAZ(assinado));
          !ok) {
        logx::Outf("{}\n", ok.error().Message());
      }
    } else {
      logx::Outf("{}\n", d.error().Message());
    }
  }

  auto pem = function::GerarPEM(cfg.NFE.Certificado, cfg.NFE.SenhaCertificado);
  if (!pem) return Fail(Error::Wrap(std::move(pem.error()), "falha ao gerar PEM"));
  auto cli = client::NewHTTPClient((*pem)->CertPEM, (*pem)->PrivateKeyPEM, (*pem)->CaPEM, (*pem)->PrivateKey.get(),
                                   (*pem)->Certificate.get());
  if (!cli) return Fail(Error::Wrap(std::move(cli.error()), "erro ao obter cliente HTTP do pool"));
  auto url = soap::GetURLWS("Evento", cfg);
  if (!url) return Fail(Error::Wrap(std::move(url.error()), "erro ao obter URL do webservice"));

  const std::string ns = fmt::format("{}/wsdl/NFeRecepcaoEvento4", soap::kNFeNamespace);
  const soap::AjusteRequisicao ajustes[] = {soap::UserAgentPadrao()};
  auto resposta = soap::SendRequest(assinado, *url, ns, ns, *cli, "Cancela", ajustes);
  if (!resposta) return Fail(Error::Wrap(std::move(resposta.error()), "falha no envio do cancelamento"));
  if (!dir.empty()) {
    if (auto ok = function::SaveXmlLog(dir, std::string(chave) + "-canc-ret" + sufixo, *resposta); !ok) {
      logx::Outf("{}\n", ok.error().Message());
    }
  }
  auto ret = model::FromXML<model::RetEnvEvento>(*resposta);
  if (!ret) return Fail(Error::Wrap(std::move(ret.error()), "falha ao desserializar resposta"));

  model::ProcEventoNFe proc;
  proc.Versao = "1.00";
  proc.Evento = std::move(ev);
  proc.RetEvento = std::move(ret->RetEvento);
  return proc;
}

}  // namespace tucano::services
