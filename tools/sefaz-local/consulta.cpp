// NFeStatusServico4 and NFeConsultaProtocolo4.
#include <fmt/format.h>

#include "chave.hpp"
#include "resposta.hpp"
#include "servicos.hpp"

namespace tucano::sefazlocal {

namespace {

std::string RetStatus(std::string_view cStat, std::string_view xMotivo, std::string_view cUF, const Falha& f) {
  return fmt::format(
      "<retConsStatServ xmlns=\"{}\" versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>{}</verAplic><cStat>{}</cStat>"
      "<xMotivo>{}</xMotivo><cUF>{}</cUF><dhRecbto>{}</dhRecbto><tMed>1</tMed></retConsStatServ>",
      kNFeNs, kVerAplic, cStat, Esc(xMotivo), Esc(cUF), Agora(f.DhSemFuso));
}

std::string RetConsulta(std::string_view cStat, std::string_view xMotivo, std::string_view chave, const Falha& f,
                        std::string_view resto = {}) {
  const std::string cUF = chave.size() >= 2 ? std::string(chave.substr(0, 2)) : "00";
  return fmt::format(
      "<retConsSitNFe xmlns=\"{}\" versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>{}</verAplic><cStat>{}</cStat>"
      "<xMotivo>{}</xMotivo><cUF>{}</cUF><dhRecbto>{}</dhRecbto><chNFe>{}</chNFe>{}</retConsSitNFe>",
      kNFeNs, kVerAplic, cStat, Esc(xMotivo), Esc(cUF), Agora(f.DhSemFuso), Esc(chave), resto);
}

// A value that can stand in cUF (two digits), else the code of the national environment.
std::string CUFOuNacional(std::string_view cUF) {
  return cUF.size() == 2 && SoAlfanumerico(cUF) && cUF.find_first_not_of("0123456789") == std::string_view::npos
             ? std::string(cUF)
             : "91";
}

}  // namespace

Result<std::string> StatusServico(const std::string& msg, const Falha& f) {
  auto arvore = LerArvore(msg);
  const std::string cUF = arvore ? CUFOuNacional(arvore->Valor({"cUF"})) : "91";
  if (auto ok = ValidarSchema(msg, "consStatServ_v4.00.xsd"); !ok) {
    return RetStatus("215", Motivo("Rejeição: Falha no schema XML", ok.error().Message()), cUF, f);
  }
  if (arvore->Valor({"tpAmb"}) != "2") {
    return RetStatus("252", "Rejeição: Ambiente informado diverge do Ambiente de recebimento", cUF, f);
  }
  if (f.CStat4) return RetStatus("1999", "Rejeição: status de quatro dígitos (falha injetada)", cUF, f);
  return RetStatus("107", "Serviço em Operação", cUF, f);
}

Result<std::string> ConsultaProtocolo(Autoridade& a, const std::string& msg, const Falha& f) {
  auto arvore = LerArvore(msg);
  const std::string chave = arvore ? arvore->Valor({"chNFe"}) : "";
  if (auto ok = ValidarSchema(msg, "consSitNFe_v4.00.xsd"); !ok) {
    return RetConsulta("215", Motivo("Rejeição: Falha no schema XML", ok.error().Message()),
                       ChaveNoPadrao(chave) ? chave : "", f);
  }
  if (arvore->Valor({"tpAmb"}) != "2") {
    return RetConsulta("252", "Rejeição: Ambiente informado diverge do Ambiente de recebimento", chave, f);
  }
  if (!ChaveValida(chave)) return RetConsulta("236", "Rejeição: Chave de Acesso com dígito verificador inválido", chave, f);
  if (f.CStat4) return RetConsulta("1999", "Rejeição: status de quatro dígitos (falha injetada)", chave, f);

  std::lock_guard<std::mutex> trava(a.Dados.Trava());
  const NotaAutorizada* nota = a.Dados.Nota(chave);
  if (nota == nullptr) return RetConsulta("217", "Rejeição: NF-e não consta na base de dados da SEFAZ", chave, f);
  std::string resto = nota->ProtNFe;
  bool cancelada = false;
  for (const EventoRegistrado* ev : a.Dados.Eventos(chave)) {
    resto += ev->ProcEventoNFe;
    if (ev->TpEvento == "110111") cancelada = true;
  }
  if (cancelada) return RetConsulta("101", "Cancelamento de NF-e homologado", chave, f, resto);
  return RetConsulta("100", "Autorizado o uso da NF-e", chave, f, resto);
}

}  // namespace tucano::sefazlocal
