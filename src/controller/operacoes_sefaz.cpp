#include "controller/operacoes_sefaz.hpp"

#include "core/files.hpp"
#include "core/logx.hpp"
#include "function/armazenamento.hpp"
#include "function/trava_chave.hpp"
#include "model/xml.hpp"
#include "services/cancelar.hpp"
#include "services/consulta.hpp"
#include "services/inutilizar.hpp"

namespace tucano::controller {

Result<model::RetConsStatServ> StatusNFCe(const config::ConfigNfce& cfg) {
  if (cfg.NFE.Documento.empty()) {
    return Fail("As configurações não foram carregadas, executar LoadConfig antes desse método!");
  }
  const soap::AjusteRequisicao ajustes[] = {soap::UserAgentPadrao()};
  auto r = services::ConsultaStatServ(cfg, ajustes);
  if (!r) {
    logx::Outf("Erro no Status do serviço. Detalhes: {}\n", r.error().Message());
    return Fail(Error::Wrap(std::move(r.error()), "Erro no Status do serviço. Detalhes"));
  }
  return std::move(r->Ret);
}

Result<model::ProcEventoNFe> CancelarNFCe(std::string_view chave, std::string_view nProt, std::string_view xJust,
                                          std::string_view dhEvento, std::string_view nSeqEvento, std::string_view fuso,
                                          const config::ConfigNfce& cfg) {
  function::TravaChave trava{std::string(chave)};
  auto r = services::Cancelar(chave, nProt, xJust, dhEvento, nSeqEvento, fuso, cfg);
  if (!r) {
    logx::Outf("Erro na cancelar NFe. Detalhes: {}\n", r.error().Message());
    return Fail(Error::Wrap(std::move(r.error()), "Erro na cancelar NFe. Detalhes"));
  }
  return std::move(*r);
}

Result<model::RetInutNFe> InutilizarNFCe(std::string_view ano, std::string_view cnpj, std::string_view modelo,
                                         std::string_view serie, std::string_view nIni, std::string_view nFin,
                                         std::string_view xJust, const config::ConfigNfce& cfg) {
  const std::string base = fmt::format("{}_{}_inut_{}_{}_{}", cnpj, ano, serie, nIni, nFin);
  function::TravaChave trava{base};
  auto r = services::Inutilizar(ano, cnpj, modelo, serie, nIni, nFin, xJust, cfg);
  if (!r) {
    logx::Outf("Erro na inutilização da NFe. Detalhes: {}\n", r.error().Message());
    return Fail(Error::Wrap(std::move(r.error()), "Erro na inutilização da NFe. Detalhes"));
  }
  if (!cfg.NFE.DiretorioLog.empty() && !r->XML.empty()) {
    auto dir = function::DiretorioEmissor(cfg.NFE.DiretorioLog, cfg.NFE.CNPJ);
    Result<void> ok = dir ? Result<void>() : Result<void>(Fail(dir.error()));
    if (dir) {
      std::string sufixo;
      if (auto atual = core::ReadFile(fmt::format("{}/{}.xml", *dir, base)); atual) {
        auto lido = model::FromXML<model::RetInutNFe>(*atual);
        if (lido && lido->InfInut.CStat == "102") sufixo = function::SufixoLivre(*dir, base, {""});
      }
      ok = function::SaveXmlLog(*dir, base + sufixo, r->XML);
    }
    if (!ok) logx::Outf("Aviso: erro ao salvar XML de inutilização: {}\n", ok.error().Message());
  }
  return std::move(r->Ret);
}

}  // namespace tucano::controller
