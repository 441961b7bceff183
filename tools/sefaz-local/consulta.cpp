// NFeStatusServico4 and NFeConsultaProtocolo4.
#include <fmt/format.h>

#include "chave.hpp"
#include "resposta.hpp"
#include "servicos.hpp"

namespace tucano::sefazlocal {

namespace {

std::string RetStatus(std::string_view cStat, std::string_view xMotivo, const Chamada& c) {
  return fmt::format(
      "<retConsStatServ xmlns=\"{}\" versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>{}</verAplic><cStat>{}</cStat>"
      "<xMotivo>{}</xMotivo><cUF>{}</cUF><dhRecbto>{}</dhRecbto><tMed>1</tMed></retConsStatServ>",
      kNFeNs, kVerAplic, cStat, Esc(xMotivo), c.CUF, Agora(c.F.DhSemFuso));
}

// `resto` is inserted without escaping and must be finished XML; the key is escaped.
std::string RetConsulta(std::string_view cStat, std::string_view xMotivo, std::string_view chave, const Chamada& c,
                        std::string_view resto = {}) {
  return fmt::format(
      "<retConsSitNFe xmlns=\"{}\" versao=\"4.00\"><tpAmb>2</tpAmb><verAplic>{}</verAplic><cStat>{}</cStat>"
      "<xMotivo>{}</xMotivo><cUF>{}</cUF><dhRecbto>{}</dhRecbto><chNFe>{}</chNFe>{}</retConsSitNFe>",
      kNFeNs, kVerAplic, cStat, Esc(xMotivo), c.CUF, Agora(c.F.DhSemFuso), Esc(chave), resto);
}

}  // namespace

Result<std::string> StatusServico(const std::string& msg, const Chamada& c) {
  // An injected refusal answers before the message is even validated.
  if (!c.F.RecusaCStat.empty()) return RetStatus(c.F.RecusaCStat, c.F.RecusaMotivo, c);
  if (auto ok = ValidarSchema(msg, "consStatServ_v4.00.xsd"); !ok) {
    return RetStatus("215", Motivo("Rejeição: Falha no schema XML", ok.error().Message()), c);
  }
  auto arvore = LerArvore(msg);
  if (!arvore) return Fail(arvore.error());
  // Reading the fields is left until after the schema check, so a missing tpAmb is reported as a
  // schema failure rather than as a wrong environment.
  if (arvore->Valor({"tpAmb"}) != "2") {
    return RetStatus("252", "Rejeição: Ambiente informado diverge do Ambiente de recebimento", c);
  }
  if (arvore->Valor({"cUF"}) != c.CUF) return RetStatus("226", "Rejeição: Código da UF do Emitente diverge da UF autorizadora", c);
  if (c.F.CStat4) return RetStatus("1999", "Rejeição: status de quatro dígitos (falha injetada)", c);
  return RetStatus("107", "Serviço em Operação", c);
}

Result<std::string> ConsultaProtocolo(Autoridade& a, const std::string& msg, const Chamada& c) {
  auto arvore = LerArvore(msg);
  const std::string chave = arvore ? arvore->Valor({"chNFe"}) : "";
  // Refusals sent before the schema check repeat the key only when it has the right shape;
  // otherwise chNFe goes out empty. The check digit is not tested here, since it has a rejection
  // of its own below.
  const std::string chaveValida = ChaveNoPadrao(chave) ? chave : "";
  if (!c.F.RecusaCStat.empty()) return RetConsulta(c.F.RecusaCStat, c.F.RecusaMotivo, chaveValida, c);
  if (auto ok = ValidarSchema(msg, "consSitNFe_v4.00.xsd"); !ok) {
    return RetConsulta("215", Motivo("Rejeição: Falha no schema XML", ok.error().Message()), chaveValida, c);
  }
  if (arvore->Valor({"tpAmb"}) != "2") {
    return RetConsulta("252", "Rejeição: Ambiente informado diverge do Ambiente de recebimento", chave, c);
  }
  if (!ChaveValida(chave)) return RetConsulta("236", "Rejeição: Chave de Acesso com dígito verificador inválido", chave, c);
  // The first two characters of the key are the state code.
  if (chave.substr(0, 2) != c.CUF) {
    return RetConsulta("226", "Rejeição: Código da UF do Emitente diverge da UF autorizadora", chave, c);
  }
  if (c.F.CStat4) return RetConsulta("1999", "Rejeição: status de quatro dígitos (falha injetada)", chave, c);

  // The note and its events are read through pointers into the shared state, so the lock stays
  // until the answer is complete.
  std::lock_guard<std::mutex> trava(a.Dados.Trava());
  const NotaAutorizada* nota = a.Dados.Nota(chave);
  // A note authorised a moment ago may not have reached the query's database yet.
  if (nota == nullptr || nota->VisivelDesde > AgoraUnix()) {
    return RetConsulta("217", "Rejeição: NF-e não consta na base de dados da SEFAZ", chave, c);
  }
  // The answer carries the authorisation first and then the events in the order that Eventos
  // returns them.
  std::string resto = nota->ProtNFe;
  bool cancelada = false;
  for (const EventoRegistrado* ev : a.Dados.Eventos(chave)) {
    resto += ev->ProcEventoNFe;
    // Only this event type changes the status from 100 to 101; other events are listed and leave
    // the note authorised. The loop runs on after a match so that no event is left out.
    if (ev->TpEvento == "110111") cancelada = true;
  }
  if (cancelada) return RetConsulta("101", "Cancelamento de NF-e homologado", chave, c, resto);
  return RetConsulta("100", "Autorizado o uso da NF-e", chave, c, resto);
}

}  // namespace tucano::sefazlocal
