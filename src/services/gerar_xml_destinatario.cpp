/*
 * Rebuilds a note's recipient document from two sources: the send attempts kept in the store and
 * the protocol returned by a fresh query. The signature digest ties them together, so a protocol
 * is joined only to the note it was issued for. Control runs through lease, attempts, query,
 * authorisation check, digest match and assembly, and a failure in one of these ends the call.
 * Storing the result comes last and does not change what is returned.
 */
#include "services/gerar_xml_destinatario.hpp"

#include "core/logx.hpp"
#include "services/consulta.hpp"
#include "services/envia_xml.hpp"
#include "services/tentativas_envio.hpp"
#include "store/armazem.hpp"

namespace tucano::services {

Result<std::string> GerarXMLDestinatario(std::string_view chave, const config::ConfigNfce& cfg) {
  auto armazem = store::Abrir(cfg);
  // Held in a local until the return, so the lease spans the reading of the attempts, the query
  // and the write.
  auto lease = armazem->Arrendar(cfg.NFE.CNPJ, chave, store::kEsperaArrendamento);
  if (!lease) return Fail(std::move(lease.error()));
  auto tentativas = TentativasDeEnvio(*armazem, cfg.NFE.CNPJ, chave);
  if (!tentativas) return Fail(Error::Wrap(std::move(tentativas.error()), "falha ao ler XML"));
  // Tested before the query, so a key with no stored send costs no network exchange; the use of
  // back() further down also relies on it.
  if (tentativas->empty()) {
    return Failf("falha ao ler XML: nenhum envio guardado para a chave {} em {}", chave,
                 armazem->Local({cfg.NFE.CNPJ, std::string(chave), store::Tipo::Envio}, 1));
  }

  auto cons = Consultar(chave, cfg);
  if (!cons) return Fail(Error::Wrap(std::move(cons.error()), "erro na consulta da NFC-e"));
  const auto& ret = cons->Ret;
  const model::InfProt* prot = ret.ProtNFe && ret.ProtNFe->InfProt ? &*ret.ProtNFe->InfProt : nullptr;
  // The note must still be authorised: a query of a note cancelled since (101, 151) keeps the
  // authorisation's protNFe, and a recipient XML built from it would be a false document.
  const bool vigente = ret.CStat == 100 || ret.CStat == 150;
  if (prot == nullptr || (prot->CStat != "100" && prot->CStat != "150") || !vigente) {
    // Chooses whose status is reported. With query 101 and protocol 100 the message carries 101;
    // with query 100 and a protocol that is not authorised it carries the protocol's code.
    const bool doProtocolo = prot != nullptr && vigente;
    return Failf("NFC-e não autorizada na SEFAZ: cStat {} - {}", doProtocolo ? prot->CStat : std::to_string(ret.CStat),
                 doProtocolo ? prot->XMotivo : ret.XMotivo);
  }
  auto t = ComDigest(*tentativas, prot->DigVal);
  if (!t) {
    return Failf("o protocolo da SEFAZ não corresponde a nenhuma tentativa guardada desta nota: digVal {} diferente de {}",
                 prot->DigVal, tentativas->back().Digest);
  }
  // The authority's own protNFe bytes: its dates, its Id, its digVal.
  const std::string texto = MontarNfeProc(t->Nota, extractElement(cons->XML, "protNFe"));

  if (armazem->Guarda(store::Tipo::Destinatario)) {
    const store::Ref ref{cfg.NFE.CNPJ, std::string(chave), store::Tipo::Destinatario};
    if (auto ok = store::GravarUm(*armazem, store::Novo{ref, texto, store::Regra::SeDiferente}); !ok) {
      logx::Outf("Aviso: Não foi possível salvar XML Destinatário em {}. Detalhes: {}\n", armazem->Local(ref, 1),
                 ok.error().Message());
    } else {
      logx::Outf("XML do destinatario salvo com sucesso em: {}\n", armazem->Local(ref, *ok));
    }
  }
  return texto;
}

}  // namespace tucano::services
