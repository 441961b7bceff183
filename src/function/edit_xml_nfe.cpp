/*
 * Completes a note's identification in place and derives its access key; EditXMLNFe does the same
 * from XML text, dropping the error.
 */
#include "function/edit_xml_nfe.hpp"

#include "function/access_key.hpp"
#include "function/data_atual.hpp"
#include "function/homologacao.hpp"
#include "model/xml.hpp"

namespace tucano::function {

Result<std::string> CompletarInfNFe(model::InfNFe& infNFe, const config::ConfigNfce& cfg) {
  if (!infNFe.Ide) return Fail("a nota não possui o grupo obrigatório <ide>");
  if (!infNFe.Emit) return Fail("a nota não possui o grupo obrigatório <emit>");
  model::Ide& ide = *infNFe.Ide;
  // The date and the series are settled before GerarNFeId, because both are parts of the key.
  if (ide.DhEmi.empty()) ide.DhEmi = GetDataAtual(ide.CUF);
  if (ide.Serie.empty()) ide.Serie = cfg.NFE.Serie;
  MarcarHomologacao(infNFe);
  // An issuer without a CNPJ is identified by its CPF.
  const std::string& doc = !infNFe.Emit->CNPJ.empty() ? infNFe.Emit->CNPJ : infNFe.Emit->CPF;
  auto chave = GerarNFeId(ide.CUF, ide.DhEmi, doc, ide.Mod, ide.Serie, ide.NNF, ide.TpEmis, ide.CNF);
  if (!chave) return Fail(Error::Wrap(std::move(chave.error()), "falha ao gerar a chave de acesso"));
  // The authority refuses any other key: a part missing or of the wrong width is said here.
  if (auto formato = ConferirFormatoChave(chave->Chave); !formato) {
    return Fail(Error::Wrap(std::move(formato.error()), "falha ao gerar a chave de acesso"));
  }
  infNFe.Id = "NFe" + chave->Chave;
  ide.CDV = std::move(chave->DV);
  // A configured version overrides the one in the note; the "4.00" default applies when both are
  // empty.
  if (!cfg.NFE.Versao.empty()) {
    infNFe.Versao = cfg.NFE.Versao;
  } else if (infNFe.Versao.empty()) {
    infNFe.Versao = "4.00";
  }
  return std::move(chave->Chave);
}

std::pair<model::InfNFe, std::string> EditXMLNFe(std::string_view xml, const config::ConfigNfce& cfg) {
  auto infNFe = model::FromXML<model::InfNFe>(xml);
  if (!infNFe) return {};
  auto chave = CompletarInfNFe(*infNFe, cfg);
  // After a failed key, the record still carries what was filled in before the failure.
  return {std::move(*infNFe), chave ? std::move(*chave) : std::string()};
}

}  // namespace tucano::function
