/*
 * Routes each request to the control paths or to one of the six SOAP services, and shapes the
 * answer around injected faults. Atender resolves the state and service from the path, picks the
 * fault for this call and stores it in a Chamada, which travels down to the service functions.
 * Servico then applies the transport faults, opens the envelope, dispatches the message and wraps
 * the inner XML. Rejections are recorded in the Autoridade shared by the requests, so that a later
 * alike request can be turned into a 656.
 */
#include "servicos.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <limits>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/logx.hpp"
#include "resposta.hpp"
#include "uf.hpp"

namespace tucano::sefazlocal {

namespace {

// These names are accepted both in the address and in the `servico` filter of a fault. A new one
// also needs its branch in Servico, where an unmatched name falls to Inutilizacao, and its entry
// in TabelaServidores.
constexpr std::array<std::string_view, 6> kServicos = {"NFeAutorizacao4",    "NFeRetAutorizacao4", "NFeConsultaProtocolo4",
                                                       "NFeStatusServico4",  "NFeRecepcaoEvento4", "NFeInutilizacao4"};

Resposta Texto(int status, std::string corpo) {
  return Resposta{status, "text/plain; charset=utf-8", std::move(corpo) + "\n", Entrega::Normal};
}

// The value of one parameter of a query string ("" when absent).
std::string Parametro(std::string_view consulta, std::string_view nome) {
  // The first parameter of that name wins, and its value is returned as sent, without
  // percent-decoding. "uf=" and a missing uf both give "", so callers treat them alike.
  while (!consulta.empty()) {
    const auto amp = consulta.find('&');
    const std::string_view par = consulta.substr(0, amp);
    const auto igual = par.find('=');
    if (par.substr(0, igual) == nome) return igual == std::string_view::npos ? "" : std::string(par.substr(igual + 1));
    consulta = amp == std::string_view::npos ? std::string_view{} : consulta.substr(amp + 1);
  }
  return "";
}

// The CNPJ of a transmitter certificate: what follows the last ':' of its common name.
std::string CnpjDoCertificado(std::string_view cn) {
  // "EMPRESA:12345678000195" gives "12345678000195"; a name without a colon gives "", which
  // Controle later refuses for being too short.
  const auto dois = cn.rfind(':');
  return dois == std::string_view::npos ? "" : std::string(cn.substr(dois + 1));
}

Resposta Controle(Autoridade& a, const Pedido& p) {
  if (p.Caminho == "/controle/falha") {
    if (p.Metodo == "DELETE") {
      a.Falhas.Limpar();
      return Texto(200, "falhas removidas");
    }
    if (p.Metodo != "POST") return Texto(405, "método não permitido");
    // The list of faults, both filters and both numbers are checked before Programar is called, so
    // a refused request leaves the programmed faults as they were.
    auto f = LerFalha(p.Corpo);
    if (!f) return Texto(400, f.error().Message());
    const std::string servico = Parametro(p.Consulta, "servico"), uf = Parametro(p.Consulta, "uf");
    if (!servico.empty() && std::find(kServicos.begin(), kServicos.end(), servico) == kServicos.end()) {
      return Texto(400, fmt::format("serviço desconhecido: \"{}\"", servico));
    }
    if (!uf.empty() && CodigoDaUF(uf).empty()) return Texto(400, fmt::format("UF desconhecida: \"{}\"", uf));
    // A whole number from the query, within [min, max]; absent: `padrao`.
    const auto numero = [&p](const char* nome, int padrao, int min, int max) -> std::optional<int> {
      const std::string v = Parametro(p.Consulta, nome);
      if (v.empty()) return padrao;
      int n = 0;
      const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      // The whole value must be consumed: "5x" stops at the x and is refused, as are "+5" and "
      // 5", which from_chars does not accept.
      if (ec != std::errc() || ptr != v.data() + v.size() || n < min || n > max) return std::nullopt;
      return n;
    };
    const auto vezes = numero("vezes", 0, 0, std::numeric_limits<int>::max());
    if (!vezes) return Texto(400, fmt::format("vezes inválido: \"{}\"", Parametro(p.Consulta, "vezes")));
    const auto chance = numero("chance", 100, 1, 100);
    if (!chance) return Texto(400, fmt::format("chance inválida: \"{}\"", Parametro(p.Consulta, "chance")));
    a.Falhas.Programar(*f, servico, uf, *vezes, *chance);
    return Texto(200, "falha programada");
  }
  if (p.Caminho == "/controle/csc") {
    if (p.Metodo != "POST") return Texto(405, "método não permitido");
    // With exceptions off, a malformed body comes back as a discarded value and gets the 400 below
    // instead of throwing.
    const auto j = nlohmann::json::parse(p.Corpo, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("CNPJ") || !j.contains("idToken") || !j.contains("CSC") ||
        !j["CNPJ"].is_string() || !j["idToken"].is_string() || !j["CSC"].is_string()) {
      return Texto(400, "esperado {\"CNPJ\": ..., \"idToken\": ..., \"CSC\": ...}");
    }
    // A taxpayer registers its own CSC: the CNPJ base must be the transmitter certificate's.
    const std::string cnpj = j["CNPJ"].get<std::string>(), doCert = CnpjDoCertificado(p.SujeitoCN);
    // Only the first eight characters are compared, so a branch may register for its head office:
    // 12345678000195 matches 12345678000276. The length checks come first because two short or
    // empty values could otherwise compare equal.
    if (cnpj.size() < 8 || doCert.size() < 8 || cnpj.substr(0, 8) != doCert.substr(0, 8)) {
      return Texto(403, "o CSC só pode ser registrado com o certificado do próprio contribuinte");
    }
    std::lock_guard<std::mutex> trava(a.Dados.Trava());
    auto ok = a.Dados.RegistrarCSC(j["CNPJ"].get<std::string>(), j["idToken"].get<std::string>(),
                                   j["CSC"].get<std::string>());
    if (!ok) return Texto(400, ok.error().Message());
    return Texto(200, "CSC registrado");
  }
  return Texto(404, "caminho desconhecido");
}

Resposta Soap(int status, std::string corpo) {
  return Resposta{status, "application/soap+xml; charset=utf-8", std::move(corpo), Entrega::Normal};
}

// What identifies a request among alike ones: the service, the transmitter and the document the
// message names (the notes' Ids, the key, the event's or the voiding's Id, the receipt, the UF).
std::string Alvo(std::string_view servico, const std::string& cnpjCert, const std::string& msg) {
  // A message that cannot be parsed leaves `doc` empty, so such messages from one certificate to
  // one service count as alike. A batch with several notes joins their Ids in order, so the same
  // notes in another order make a different target.
  auto m = LerArvore(msg);
  std::string doc;
  if (m) {
    for (const No& f : m->Filhos) {
      if (f.Nome == "NFe" || f.Nome == "evento") {
        for (const No& inf : f.Filhos) doc += inf.Atributo("Id");
      } else if (f.Nome == "infInut") {
        doc += f.Atributo("Id");
      } else if (f.Nome == "chNFe" || f.Nome == "nRec" || f.Nome == "cUF") {
        doc += f.Texto;
      }
    }
  }
  return fmt::format("{}|{}|{}", servico, cnpjCert, doc);
}

// The status that decides an answer: the first protocol's or event's when there is one, else
// the answer's own.
std::string CStatFinal(const std::string& inner) {
  auto r = LerArvore(inner);
  if (!r) return "";
  for (const char* grupo : {"protNFe", "retEvento"}) {
    // Valor gives "" for a path that does not exist, so the sum is whichever of the two statuses
    // the group holds.
    if (const No* g = r->Filho(grupo)) return g->Valor({"infProt", "cStat"}) + g->Valor({"infEvento", "cStat"});
  }
  if (const No* inf = r->Filho("infInut")) return inf->Valor({"cStat"});
  return r->Valor({"cStat"});
}

// Rejections are 200 and above (1xx are results); 656 itself does not count.
bool Rejeicao(const std::string& cStat) { return cStat.size() >= 3 && cStat >= "200" && cStat != "656"; }

// The checks run in a fixed order: method, then held connection, content type, injected HTTP
// faults, envelope and namespace. An injected 500 or SOAP fault thus returns before the message is
// read, and the state stays untouched.
Resposta Servico(Autoridade& a, const Pedido& p, std::string_view servico, Chamada& c) {
  if (p.Metodo != "POST") return Soap(405, SoapFault("soap:Sender", "método não permitido: use POST"));
  if (c.F.Transporte == FalhaTransporte::BuracoNegro) {
    // The status and body here are not sent; the listener looks at the mode first and writes
    // nothing.
    return Resposta{200, "", "", Entrega::Segurar};
  }
  if (!p.Cabecalho("content-type").starts_with("application/soap+xml")) {
    return Soap(415, SoapFault("soap:Sender", "Content-Type deve ser application/soap+xml (SOAP 1.2)"));
  }
  if (c.F.Transporte == FalhaTransporte::Http500) {
    return Soap(500, SoapFault("soap:Receiver", "Falha injetada: erro interno do servidor"));
  }
  if (c.F.Transporte == FalhaTransporte::SoapFault) {
    return Soap(200, SoapFault("soap:Receiver", "Falha injetada: o servidor não pôde processar a requisição"));
  }
  auto env = LerEnvelope(p.Corpo);
  if (!env) return Soap(500, SoapFault("soap:Sender", env.error().Message()));
  const std::string nsEsperado = fmt::format("{}/wsdl/{}", kNFeNs, servico);
  // LerEnvelope accepts nfeDadosMsg in whatever namespace it has, so this comparison is what ties
  // the message to the service in the address.
  if (env->NsDadosMsg != nsEsperado) {
    return Soap(500, SoapFault("soap:Sender", fmt::format("namespace de nfeDadosMsg inválido: \"{}\" (esperado \"{}\")",
                                                          env->NsDadosMsg, nsEsperado)));
  }
  const std::string alvo = Alvo(servico, c.CnpjCert, env->Mensagem);
  const auto agora = std::chrono::steady_clock::now();
  // An injected rejection takes precedence, and a threshold of zero turns the check off. With a
  // threshold of 3, three recorded rejections with the same cStat make the fourth alike request a
  // 656. It is written into `c` as if injected, so the service functions need no separate path for
  // it.
  if (c.F.RecusaCStat.empty() && c.F.ConsumoIndevido > 0 && a.Rejeicoes.Vezes(alvo, agora) >= c.F.ConsumoIndevido) {
    c.F.RecusaCStat = "656";
    c.F.RecusaMotivo = "Rejeição: Consumo Indevido";
  }
  Result<std::string> inner;
  if (servico == "NFeAutorizacao4") {
    inner = Autorizacao(a, env->Mensagem, c);
  } else if (servico == "NFeRetAutorizacao4") {
    inner = RetAutorizacao(a, env->Mensagem, c);
  } else if (servico == "NFeConsultaProtocolo4") {
    inner = ConsultaProtocolo(a, env->Mensagem, c);
  } else if (servico == "NFeStatusServico4") {
    inner = StatusServico(env->Mensagem, c);
  } else if (servico == "NFeRecepcaoEvento4") {
    inner = RecepcaoEvento(a, env->Mensagem, c);
  } else {
    inner = Inutilizacao(a, env->Mensagem, c);
  }
  if (!inner) {
    logx::Printf("sefaz-local: {}: {}", servico, inner.error().Message());
    return Soap(500, SoapFault("soap:Receiver", inner.error().Message()));
  }
  // Injected rejections and the 656 set above both fill RecusaCStat and are not recorded, so
  // repeating a request during the block adds nothing to its count.
  if (c.F.RecusaCStat.empty()) {
    if (const std::string cStat = CStatFinal(*inner); Rejeicao(cStat)) a.Rejeicoes.Registrar(alvo, cStat, agora);
  }
  std::string corpo = EnvelopeResultado(servico, *inner);
  // Half of the finished envelope is cut off, so the closing tags are missing: 1001 bytes become
  // 500. The HTTP length is computed later from the cut body, so the client receives a complete
  // response with broken XML.
  if (c.F.Transporte == FalhaTransporte::Malformado) corpo.resize(corpo.size() / 2);
  Resposta r = Soap(200, std::move(corpo));
  // The service has already run by now, so whatever it recorded stands although the client gets no
  // answer.
  if (c.F.Transporte == FalhaTransporte::Derrubar) r.Modo = Entrega::Derrubar;
  return r;
}

}  // namespace

Resposta Atender(Autoridade& a, const Pedido& p) {
  if (p.Caminho.starts_with("/controle/")) return Controle(a, p);
  // /ws/<UF>/<service>
  constexpr std::string_view kPrefixo = "/ws/";
  if (!p.Caminho.starts_with(kPrefixo)) return Texto(404, "caminho desconhecido");
  const std::string_view resto = std::string_view(p.Caminho).substr(kPrefixo.size());
  const auto barra = resto.find('/');
  if (barra == std::string_view::npos) return Texto(404, "endereço sem UF: use /ws/<UF>/<serviço>");
  const std::string_view uf = resto.substr(0, barra), servico = resto.substr(barra + 1);
  const std::string_view cUF = CodigoDaUF(uf);
  if (cUF.empty() || std::find(kServicos.begin(), kServicos.end(), servico) == kServicos.end()) {
    return Texto(404, "serviço desconhecido");
  }
  Chamada c{std::string(cUF), CnpjDoCertificado(p.SujeitoCN), {}};
  // A fault in the header applies to this request alone and replaces the programmed ones; Proxima
  // is not called then. A header that cannot be read is answered with 400 before any service runs.
  const std::string cabecalho = p.Cabecalho("x-sefaz-falha");
  if (!cabecalho.empty()) {
    auto lida = LerFalha(cabecalho);
    if (!lida) return Texto(400, lida.error().Message());
    c.F = *lida;
  } else {
    c.F = a.Falhas.Proxima(servico, uf);
  }
  Resposta r = Servico(a, p, servico, c);
  // The wait comes after the service has done its work, so a client that gives up meanwhile may
  // find its request already processed. A held connection needs no extra delay.
  if (c.F.AtrasoMs > 0 && r.Modo != Entrega::Segurar) std::this_thread::sleep_for(std::chrono::milliseconds(c.F.AtrasoMs));
  return r;
}

std::string TabelaServidores(int porta) {
  // The ordered variant keeps keys in insertion order, so the table lists the states as kUFs does.
  // The keys differ in spelling from the service names in the addresses, "NfeRecepcao4" against
  // "NFeAutorizacao4", and must be kept as they are.
  nlohmann::ordered_json tabela = nlohmann::ordered_json::object();
  for (const UF& u : kUFs) {
    const std::string base = fmt::format("https://127.0.0.1:{}/ws/{}/", porta, u.Sigla);
    nlohmann::ordered_json s = nlohmann::ordered_json::object();
    s["NfeRecepcao4"] = base + "NFeAutorizacao4";
    s["NfeRetRecepcao4"] = base + "NFeRetAutorizacao4";
    s["NfeConsulta4"] = base + "NFeConsultaProtocolo4";
    s["NfeStatusServico4"] = base + "NFeStatusServico4";
    s["nfeRecepcaoEvento4"] = base + "NFeRecepcaoEvento4";
    s["NfeInutilizacao4"] = base + "NFeInutilizacao4";
    tabela[std::string(u.Sigla)] = std::move(s);
  }
  return tabela.dump(2) + "\n";
}

}  // namespace tucano::sefazlocal
