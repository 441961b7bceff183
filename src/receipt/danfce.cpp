/*
 * Turns the XML of a consumer note into the finished texts of its receipt. LerNotaRecibo parses
 * the XML into a note and an optional protocol, and MontarDanfce then builds a Danfce from them
 * for a renderer to print. LerNotaRecibo has to succeed first, because MontarDanfce reads InfNFe
 * without checking it. Quantities and unit prices are reshaped as text, so their digits are never
 * rounded; doubles serve only to test amounts for zero and to add up the surcharges.
 */
#include "receipt/danfce.hpp"

#include <cmath>

#include <fmt/format.h>

#include "model/xml.hpp"
#include "receipt/danfe_format.hpp"
#include "receipt/danfe_urls.hpp"
#include "receipt/nfce_html.hpp"

namespace tucano::receipt {
namespace {

// A plain decimal "123" or "123.45" (no sign, no exponent): its integer and decimal digits.
bool Decimal(std::string_view t, std::string_view& inteiro, std::string_view& fracao) {
  const auto ponto = t.find('.');
  inteiro = t.substr(0, ponto);
  fracao = ponto == std::string_view::npos ? std::string_view() : t.substr(ponto + 1);
  auto digitos = [](std::string_view s) {
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  };
  // Only the integer part must be non-empty: "12." passes with no decimals, ".5" is refused, and
  // "1.2.3" fails because its fraction "2.3" holds a dot.
  return !inteiro.empty() && digitos(inteiro) && digitos(fracao);
}

// The decimals kept: trailing zeros dropped, but at least `minimo`.
std::string ComDecimais(std::string_view texto, std::size_t minimo) {
  const std::string_view t = TrimSpace(texto);
  std::string_view inteiro, fracao;
  if (!Decimal(t, inteiro, fracao)) return std::string(t);
  while (fracao.size() > minimo && fracao.back() == '0') fracao.remove_suffix(1);
  std::string out(inteiro);
  // With minimo 2, "5" has no fraction and gets the comma and two padded zeros, "5,00"; with
  // minimo 0, "2.0000" has lost its whole fraction and stays "2" without a comma.
  if (!fracao.empty() || minimo > 0) {
    out.push_back(',');
    out.append(fracao);
    if (fracao.size() < minimo) out.append(minimo - fracao.size(), '0');
  }
  return out;
}

// Text that does not parse counts as 0, so an absent discount or change adds no line.
double Valor(std::string_view texto) { return ParseDecimal(TrimSpace(texto)).value_or(0); }
// Half a cent is the limit: anything smaller would print as 0,00.
bool NaoZero(double v) { return std::fabs(v) >= 0.005; }

// A number as nine (or three) digits, as the layout shows nNF and serie; otherwise as written.
std::string Zeros(std::string_view texto, int largura) {
  std::string_view inteiro, fracao;
  // Decimal accepts "12.", hence the separate search for a dot. The length test also keeps the
  // unsigned subtraction below from wrapping: "1234" at width 3 is returned unchanged, "1" becomes
  // "001".
  if (!Decimal(texto, inteiro, fracao) || !fracao.empty() || texto.find('.') != std::string_view::npos ||
      texto.size() > static_cast<std::size_t>(largura))
    return std::string(texto);
  return std::string(static_cast<std::size_t>(largura) - texto.size(), '0') + std::string(texto);
}

// The first document filled in wins; a recipient with none of the three prints as not identified.
std::string Consumidor(const std::optional<model::Dest>& dest) {
  if (dest && !dest->CPF.empty()) return "CONSUMIDOR CPF: " + FormatCPF(dest->CPF);
  if (dest && !dest->CNPJ.empty()) return "CONSUMIDOR CNPJ: " + FormatCNPJ(dest->CNPJ);
  if (dest && !dest->IdEstrangeiro.empty()) return "CONSUMIDOR ID ESTRANGEIRO: " + dest->IdEstrangeiro;
  return "CONSUMIDOR NÃO IDENTIFICADO";
}

}  // namespace

std::string FormatQuantidade(std::string_view q) { return ComDecimais(q, 0); }
std::string FormatValorUnitario(std::string_view v) { return ComDecimais(v, 2); }

Result<NotaRecibo> LerNotaRecibo(std::string_view xml) {
  NotaRecibo nota;
  // A parse that succeeds but holds no NFe falls through to the next form.
  if (auto proc = model::FromXML<model::NfeProc>(xml); proc && proc->NFe) {
    nota.NFe = std::move(*proc->NFe);
    if (proc->ProtNFe && proc->ProtNFe->InfProt) nota.Prot = std::move(*proc->ProtNFe->InfProt);
  } else if (auto nfe = model::FromXML<model::NFe>(xml)) {
    nota.NFe = std::move(*nfe);
  } else if (auto inf = model::FromXML<model::InfNFe>(xml); inf && !inf->Id.empty()) {
    nota.NFe.InfNFe = std::move(*inf);
  } else {
    // The cause reported is that of the NFe attempt, whichever form the text was meant to have.
    return Fail(Error::Wrap(std::move(nfe.error()), "Erro ao decodificar XML"));
  }
  if (!nota.NFe.InfNFe) return Fail("XML inválido: faltam dados obrigatórios (InfNFe)");
  return nota;
}

bool NotaAutorizada(const model::NFe& nfe, const model::InfProt* prot) {
  if (prot == nullptr || prot->NProt.empty() || (prot->CStat != "100" && prot->CStat != "150")) return false;
  // The Id is "NFe" followed by the key, while the protocol carries the key alone. Without InfNFe
  // the id is empty and the answer is false.
  const std::string_view id = nfe.InfNFe ? std::string_view(nfe.InfNFe->Id) : std::string_view();
  return id.starts_with("NFe") && id.substr(3) == prot->ChNFe;
}

Danfce MontarDanfce(const model::NFe& nfe, const model::InfProt* prot) {
  // Precondition: InfNFe is set, as LerNotaRecibo guarantees for the notes it returns.
  const model::InfNFe& inf = *nfe.InfNFe;
  const model::Ide ide = inf.Ide.value_or(model::Ide{});
  Danfce d;

  if (inf.Emit) {
    const model::Emit& e = *inf.Emit;
    d.Emitente = e.XNome.empty() ? e.XFant : e.XNome;
    // When the name was empty, Emitente already holds XFant, and this comparison keeps it from
    // printing twice.
    if (!e.XFant.empty() && e.XFant != d.Emitente) d.Fantasia = e.XFant;
    d.CNPJ = !e.CNPJ.empty() ? "CNPJ: " + FormatCNPJ(e.CNPJ) : e.CPF.empty() ? "" : "CPF: " + FormatCPF(e.CPF);
    if (e.EnderEmit) {
      d.Endereco = FormatAddress(*e.EnderEmit);
      if (!e.EnderEmit->Fone.empty()) d.Fone = "FONE: " + FormatPhone(e.EnderEmit->Fone);
    }
    if (e.IE && !e.IE->empty()) d.IE = "I.E.: " + *e.IE;
  }

  const std::string cStat = prot != nullptr ? prot->CStat : std::string();
  d.Autorizada = NotaAutorizada(nfe, prot);
  // Authorisation also needs the key to match, whereas cancellation looks at cStat alone; their
  // codes differ, so both flags are never true together.
  d.Cancelada = cStat == "101" || cStat == "135";
  const bool contingencia = ide.TpEmis == "9";
  if (ide.TpAmb == "2") d.Avisos.emplace_back(kAvisoHomologacao);
  if (contingencia) {
    d.Avisos.emplace_back(kAvisoContingencia);
    if (!d.Autorizada) d.Avisos.emplace_back(kPendente);
  }

  for (const model::Det& det : inf.Det) {
    if (!det.Prod) continue;
    const model::Prod& p = *det.Prod;
    d.Itens.push_back({p.CProd, p.XProd, FormatQuantidade(p.QCom), p.UCom, FormatValorUnitario(p.VUnCom),
                       FormatMoneyPDF(p.VProd)});
  }
  // Counts item lines, not units: one product with quantity 5 counts as 1. Entries without Prod
  // are left out.
  d.QuantidadeItens = {"Qtde. total de itens", std::to_string(d.Itens.size())};

  const model::ICMSTot* tot = inf.Total && inf.Total->ICMSTot ? &*inf.Total->ICMSTot : nullptr;
  if (tot != nullptr) {
    d.Totais.push_back({"Valor total R$", FormatMoneyPDF(tot->VProd)});
    if (NaoZero(Valor(tot->VDesc))) d.Totais.push_back({"Descontos R$", FormatMoneyPDF(tot->VDesc)});
    const double acrescimos = Valor(tot->VFrete) + Valor(tot->VSeg) + Valor(tot->VOutro);
    // The sum goes back to text with two decimals because the formatter takes text: 10 + 0 + 2.5
    // becomes "12.50".
    if (NaoZero(acrescimos)) d.Totais.push_back({"Acréscimos R$", FormatMoneyPDF(fmt::format("{:.2f}", acrescimos))});
    // Must stay last: the PDF renderer prints the final entry of Totais in bold.
    d.Totais.push_back({"Valor a pagar R$", FormatMoneyPDF(tot->VNF)});
  }
  if (inf.Pag) {
    for (const model::DetPag& p : inf.Pag->DetPag) d.Pagamentos.push_back({getFormaPagamento(p.TPag), FormatMoneyPDF(p.VPag)});
    if (NaoZero(Valor(inf.Pag->VTroco))) d.Pagamentos.push_back({"Troco R$", FormatMoneyPDF(inf.Pag->VTroco)});
  }
  d.Tributos = "Tributos Totais Incidentes (Lei Federal 12.741/2012): R$ " +
               (tot != nullptr ? FormatMoneyPDF(tot->VTotTrib) : std::string("0,00"));

  d.UrlConsulta = nfe.InfNFeSupl && !nfe.InfNFeSupl->UrlChave.empty() ? nfe.InfNFeSupl->UrlChave : getURLConsulta(ide.CUF);
  d.Chave = FormatChaveAcesso(inf.Id);
  d.Consumidor = Consumidor(inf.Dest);
  d.Identificacao = fmt::format("NFC-e nº {} Série {}", Zeros(ide.NNF, 9), Zeros(ide.Serie, 3));
  d.Emissao = "Emissão: " + formatDateTime(ide.DhEmi);
  if (d.Autorizada) {
    // prot cannot be null here, since NotaAutorizada returns false for a null protocol.
    d.Protocolo = "Protocolo de autorização: " + prot->NProt;
    d.DataAutorizacao = "Data de autorização: " + formatDateTime(prot->DhRecbto);
  } else {
    d.Protocolo = contingencia ? std::string(kPendente) : "Protocolo de autorização: " + std::string(kSemAutorizacao);
  }
  d.QrCode = nfe.InfNFeSupl ? nfe.InfNFeSupl->QrCode : std::string();
  d.InfCpl = inf.InfAdic ? inf.InfAdic->InfCpl : std::string();
  // Renderers draw one copy per entry, so the ordinary case needs one empty label; an empty list
  // would leave the PDF without any receipt.
  if (contingencia && !d.Autorizada) d.Vias = {"Via do consumidor", "Via do estabelecimento"};
  else d.Vias = {""};
  return d;
}

}  // namespace tucano::receipt
