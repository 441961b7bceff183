#include "services/gerar_xml_destinatario.hpp"

#include "core/logx.hpp"
#include "function/armazenamento.hpp"
#include "function/trava_chave.hpp"
#include "model/time.hpp"
#include "model/xml.hpp"
#include "services/consulta.hpp"
#include "services/envia_xml.hpp"

namespace tucano::services {

Result<std::string> GerarXMLDestinatario(std::string_view chave, const config::ConfigNfce& cfg) {
  function::TravaChave trava{std::string(chave)};
  auto envLog = function::GetEnvLog(chave, cfg);
  if (!envLog) return Fail(Error::Wrap(std::move(envLog.error()), "falha ao ler XML"));
  auto proc = model::FromXML<model::NfeProc>(*envLog);
  if (!proc) return Fail(Error::Wrap(std::move(proc.error()), "falha ao desserializar NFe Contingencia"));
  if (!proc->NFe || !proc->NFe->InfNFe) return Fail("falha ao desserializar NFe Contingencia: nota ausente");

  auto cons = Consultar(chave, cfg);
  if (!cons) return Fail(Error::Wrap(std::move(cons.error()), "erro na consulta da NFC-e"));
  const auto& ret = cons->Ret;
  const model::InfProt* prot = ret.ProtNFe && ret.ProtNFe->InfProt ? &*ret.ProtNFe->InfProt : nullptr;
  // The note must still be authorised: a query of a note cancelled since (101, 151) keeps the
  // authorisation's protNFe, and a recipient XML built from it would be a false document.
  const bool vigente = ret.CStat == 100 || ret.CStat == 150;
  if (prot == nullptr || (prot->CStat != "100" && prot->CStat != "150") || !vigente) {
    const bool doProtocolo = prot != nullptr && vigente;
    return Failf("NFC-e não autorizada na SEFAZ: cStat {} - {}", doProtocolo ? prot->CStat : std::to_string(ret.CStat),
                 doProtocolo ? prot->XMotivo : ret.XMotivo);
  }
  const std::string digest = DigestNota(*proc->NFe);
  if (prot->DigVal != digest) {
    return Failf("o protocolo da SEFAZ não corresponde a esta nota: digVal {} diferente de {}", prot->DigVal, digest);
  }

  model::TProtNFe p;
  p.Versao = proc->NFe->InfNFe->Versao;
  auto& inf = p.InfProt.emplace();
  inf.TpAmb = std::to_string(ret.TpAmb);
  inf.VerAplic = ret.VerAplic;
  inf.DhRecbto = model::FormatRFC3339(ret.DhRecbto);
  inf.XMotivo = ret.XMotivo;
  inf.CStat = std::to_string(ret.CStat);
  inf.ChNFe = chave;
  inf.NProt = prot->NProt;
  const std::string texto = MontarNfeProc(extractElement(*envLog, "NFe"), model::ToXML(p));

  if (!cfg.NFE.DiretorioXmlDestinatario.empty()) {
    auto dir = function::DiretorioEmissor(cfg.NFE.DiretorioXmlDestinatario, cfg.NFE.CNPJ);
    auto ok = dir ? function::SaveXMLDestinatario(*dir, chave, texto) : Result<void>(Fail(dir.error()));
    if (!ok) {
      logx::Outf("Aviso: Não foi possível salvar XML Destinatário em {}. Detalhes: {}\n", dir ? *dir : "",
                 ok.error().Message());
    } else {
      logx::Outf("XML do destinatario salvo com sucesso em: {}\n", *dir);
    }
  }
  return texto;
}

}  // namespace tucano::services
