/*
 * Foresees rejections of a note before it is sent, by running a table of small independent
 * functions over it. ConferirPreEnvio builds one Contexto (the note, its ide, the current instant,
 * the parsed dhEmi and whether the model is 65) and hands it to each function of kRegras in table
 * order. A function appends one text per problem to its Achados, and the loop pairs each text with
 * the cStat and xMotivo of the function's row. The functions share nothing but the read-only
 * Contexto, and amounts are compared as whole cents, so no binary fraction enters a sum.
 */
#include "function/pre_envio.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "function/access_key.hpp"
#include "function/homologacao.hpp"
#include "model/time.hpp"

namespace tucano::function {
namespace {

using std::chrono::sys_seconds;

// Since these dates the authorities refuse a regular-regime (CRT 3) note without IBS/CBS, and
// the national rule moved sales to a company (consumer identified by CNPJ) to model 55.
constexpr sys_seconds kIBSCBSObrigatorio{std::chrono::sys_days{std::chrono::year{2026} / 8 / 3}};
// Both limits are inclusive: the rules compare with <, so a note emitted exactly at the instant
// already falls under its rule.
constexpr sys_seconds kNFCeParaCNPJ{std::chrono::sys_days{std::chrono::year{2026} / 5 / 4}};

// ---- amounts -------------------------------------------------------------------------------

// An amount in cents, rounded half up from its decimal text; 0 for an empty or malformed text
// (the schema reports that one).
std::int64_t Centavos(std::string_view v) {
  // The sign is set aside and applied at the end, so rounding works on the magnitude: "1.005"
  // gives 101 and "-1.005" gives -101.
  bool negativo = !v.empty() && v.front() == '-';
  if (negativo) v.remove_prefix(1);
  const std::size_t ponto = v.find('.');
  std::string_view inteira = v.substr(0, ponto);
  std::string_view fracao = ponto == std::string_view::npos ? std::string_view() : v.substr(ponto + 1);
  // Fifteen digits times 100 still fit in 64 bits. A longer integer part, or a missing one as in
  // ".5", counts as malformed.
  if (inteira.empty() || inteira.size() > 15) return 0;
  std::int64_t c = 0;
  for (char d : inteira) {
    if (d < '0' || d > '9') return 0;
    c = c * 10 + (d - '0');
  }
  // The whole fraction is checked before its digits are used, so "1.2x" gives 0 and not 120.
  for (char d : fracao) {
    if (d < '0' || d > '9') return 0;
  }
  c *= 100;
  if (!fracao.empty()) c += (fracao[0] - '0') * 10;
  if (fracao.size() > 1) c += fracao[1] - '0';
  // The third decimal alone decides the rounding: "0.0149" has a 4 there and stays 1 cent. A carry
  // needs no special case because c already counts cents: "0.999" is 99 + 1 = 100.
  if (fracao.size() > 2 && fracao[2] >= '5') c += 1;
  return negativo ? -c : c;
}

// Turns cents back into decimal text for the messages. The sign is taken out first because -50 /
// 100 is 0 and would lose it; -50 gives "-0.50" and 5 gives "0.05".
std::string Reais(std::int64_t c) {
  const char* sinal = c < 0 ? "-" : "";
  if (c < 0) c = -c;
  return fmt::format("{}{}.{:02}", sinal, c / 100, c % 100);
}

// ---- what the rules look at ----------------------------------------------------------------

struct Contexto {
  // Both references are borrowed, so a Contexto must not outlive the note; ide refers to a static
  // empty one when the note has none.
  const model::InfNFe& nota;
  const model::Ide& ide;
  sys_seconds agora;
  std::optional<sys_seconds> emissao;  // dhEmi, when it reads as RFC 3339
  bool nfce = false;
};

// The empty Ide is static because the reference is kept in Contexto. Its fields then compare as
// empty texts, which spares every rule a null check.
const model::Ide& IdeDe(const model::InfNFe& n) {
  static const model::Ide vazio;
  return n.Ide ? *n.Ide : vazio;
}

// Points into the note, or is null without total/ICMSTot; the rules on ICMS totals and payments
// then find nothing.
const model::ICMSTot* ICMSTotDe(const model::InfNFe& n) {
  return n.Total && n.Total->ICMSTot ? &*n.Total->ICMSTot : nullptr;
}

// "1, 3" for the item numbers (1-based positions) in `itens`.
std::string Itens(const std::vector<std::size_t>& itens) {
  std::string s;
  for (std::size_t i : itens) s += (s.empty() ? "" : ", ") + std::to_string(i);
  return s;
}

// Gives "item 2" or "itens 1, 3". Callers pass a list that is not empty.
std::string NItens(const std::vector<std::size_t>& itens) {
  return fmt::format("{} {}", itens.size() > 1 ? "itens" : "item", Itens(itens));
}

// The emission instant, when the note gives a readable one, else the current one.
sys_seconds EmissaoOuAgora(const Contexto& c) { return c.emissao.value_or(c.agora); }

using Achados = std::vector<std::string>;
using Conferir = void (*)(const Contexto&, Achados&);

// ---- emission-time window (703, 704) -------------------------------------------------------

void DataFutura(const Contexto& c, Achados& a) {
  // An emission exactly at the tolerance still passes. The minutes in the message are counted from
  // the current instant, not from the end of the tolerance, and truncated: 6 min 50 s ahead reads
  // as 6.
  if (!c.emissao || *c.emissao <= c.agora + kToleranciaFuturo) return;
  const auto minutos = std::chrono::duration_cast<std::chrono::minutes>(*c.emissao - c.agora).count();
  a.push_back(fmt::format("dhEmi {} está {} minuto(s) à frente do horário atual; confira o relógio e o fuso horário "
                          "do ponto de venda",
                          c.ide.DhEmi, minutos));
}

void NFCeAtrasada(const Contexto& c, Achados& a) {
  // A note with tpEmis 9 is exempt, since offline contingency is what the message asks for. An age
  // exactly equal to the maximum still passes.
  if (!c.nfce || c.ide.TpEmis == "9" || !c.emissao || *c.emissao >= c.agora - kAtrasoMaximoNFCe) return;
  const auto minutos = std::chrono::duration_cast<std::chrono::minutes>(c.agora - *c.emissao).count();
  a.push_back(fmt::format("dhEmi {} foi há {} minuto(s); uma NFC-e não transmitida em até {} minutos da emissão deve "
                          "ser emitida em contingência offline (tpEmis 9)",
                          c.ide.DhEmi, minutos, kAtrasoMaximoNFCe.count()));
}

// ---- the access key against the note (227, 236, 502, 561, 562) -----------------------------

// The key of the Id, when the Id has the literal "NFe" and 44 characters after it.
std::optional<std::string_view> ChaveDoId(const Contexto& c) {
  // 47 is the 3 letters of the literal plus the 44 of the key. The fixed offsets used on the key
  // rely on this length, and the view returned points into the note's Id.
  std::string_view id = c.nota.Id;
  if (!id.starts_with("NFe") || id.size() != 47) return std::nullopt;
  return id.substr(3);
}

// The key the fields of the note give, when they can give one.
std::optional<std::string> ChaveDosCampos(const Contexto& c) {
  if (!c.nota.Emit) return std::nullopt;
  const model::Emit& e = *c.nota.Emit;
  // The CNPJ goes into the key when present, otherwise the CPF.
  auto k = GerarNFeId(c.ide.CUF, c.ide.DhEmi, e.CNPJ.empty() ? e.CPF : e.CNPJ, c.ide.Mod, c.ide.Serie, c.ide.NNF,
                      c.ide.TpEmis, c.ide.CNF);
  // CompararPartes cuts this key at fixed offsets, so one that is not 44 long is dropped rather
  // than compared.
  if (!k || k->Chave.size() != 44) return std::nullopt;
  return std::move(k->Chave);
}

void IdSemNFe(const Contexto& c, Achados& a) {
  // An absent Id is no finding. One that has the literal is not judged here, whatever its length.
  if (!c.nota.Id.empty() && !c.nota.Id.starts_with("NFe")) {
    a.push_back(fmt::format("o atributo Id de infNFe é \"{}\"; deve ser \"NFe\" seguido da chave de acesso", c.nota.Id));
  }
}

void DigitoDaChave(const Contexto& c, Achados& a) {
  auto chave = ChaveDoId(c);
  if (!chave) return;
  // The digit is recomputed from the first 43 characters and compared with the last one. When it
  // cannot be computed the rule stays silent, as it does for an Id that gives no key.
  auto dv = DigVerificador(chave->substr(0, 43), 9);
  if (dv && *dv != chave->substr(43)) {
    a.push_back(fmt::format("chave {}: o dígito verificador é {}, o correto é {}", *chave, chave->substr(43), *dv));
  }
}

// A slice of the 44-character key, with a zero-based start. The three rules that use it cover
// positions 0 to 42 between them without overlap; the last character is the check digit.
struct ParteDaChave {
  std::size_t inicio, tamanho;
  std::string_view campo;
};

// Where the key and the fields disagree on the parts listed, one text per part.
void CompararPartes(const Contexto& c, std::initializer_list<ParteDaChave> partes, Achados& a) {
  auto chave = ChaveDoId(c);
  auto campos = ChaveDosCampos(c);
  // Without both keys there is nothing to compare, so an unreadable Id or a note without emit
  // gives no finding here.
  if (!chave || !campos) return;
  for (const ParteDaChave& p : partes) {
    std::string_view naChave = chave->substr(p.inicio, p.tamanho);
    std::string_view nosCampos = std::string_view(*campos).substr(p.inicio, p.tamanho);
    if (naChave != nosCampos) {
      // Positions are shown one-based and inclusive: the slice {4, 2} reads "posições 5 a 6".
      a.push_back(fmt::format("chave {}: {} na chave (posições {} a {}) é {}, na nota é {}", *chave, p.campo,
                              p.inicio + 1, p.inicio + p.tamanho, naChave, nosCampos));
    }
  }
}

// Month (4, 2) and cNF (35, 8) are left out because they have rejection codes of their own, in the
// two rules below. A single wrong key can therefore give findings under several codes, and several
// texts under this one.
void ChaveDifereDosCampos(const Contexto& c, Achados& a) {
  CompararPartes(c,
                 {{0, 2, "cUF"},
                  {2, 2, "o ano de dhEmi (AA)"},
                  {6, 14, "o CNPJ/CPF do emitente"},
                  {20, 2, "mod"},
                  {22, 3, "serie"},
                  {25, 9, "nNF"},
                  {34, 1, "tpEmis"}},
                 a);
  // Compared with the key of the Id directly, not through the rebuilt key, so this check still
  // runs when the fields cannot give one. An empty cDV is skipped.
  auto chave = ChaveDoId(c);
  if (chave && !c.ide.CDV.empty() && c.ide.CDV != chave->substr(43)) {
    a.push_back(fmt::format("chave {}: o dígito verificador da chave é {}, ide/cDV é {}", *chave, chave->substr(43),
                            c.ide.CDV));
  }
}

void MesDaChave(const Contexto& c, Achados& a) { CompararPartes(c, {{4, 2, "o mês de dhEmi (MM)"}}, a); }

void CodigoNumericoDaChave(const Contexto& c, Achados& a) { CompararPartes(c, {{35, 8, "cNF"}}, a); }

// ---- homologation texts (373, 598) ---------------------------------------------------------

void ItemHomologacao(const Contexto& c, Achados& a) {
  // The counterpart of MarcarHomologacao: it tests the same conditions and the same constant, so a
  // note that went through that function passes. The comparison is exact, including case and
  // spaces.
  if (c.ide.TpAmb != "2" || c.nota.Det.empty() || !c.nota.Det.front().Prod) return;
  const std::string& xProd = c.nota.Det.front().Prod->XProd;
  if (xProd != kXProdHomologacao) {
    a.push_back(fmt::format("em homologação (tpAmb 2) o xProd do primeiro item deve ser \"{}\"; é \"{}\"",
                            kXProdHomologacao, xProd));
  }
}

void DestinatarioHomologacao(const Contexto& c, Achados& a) {
  // Same emptiness test as MarcarHomologacao, so a dest that it leaves alone is not reported here
  // either.
  if (c.ide.TpAmb != "2" || model::IsEmpty(c.nota.Dest)) return;
  if (c.nota.Dest->XNome != kXNomeHomologacao) {
    a.push_back(fmt::format("em homologação (tpAmb 2) dest/xNome deve ser \"{}\"; é \"{}\"", kXNomeHomologacao,
                            c.nota.Dest->XNome));
  }
}

// ---- totals (531, 532, 537, 564, 610) ------------------------------------------------------

// Calls f with each ICMS group of the item that is present.
template <typename F>
void CadaICMS(const model::Det& d, F&& f) {
  // An item without imposto or without ICMS calls f zero times and so adds nothing to a sum.
  if (!d.Imposto || !d.Imposto->ICMS) return;
  const model::ICMS& i = *d.Imposto->ICMS;
  // std::tie collects references to the groups without copying them, and the fold tests each in
  // turn, calling f on those that are set. The groups have different types, so f must be generic;
  // a new ICMS group has to be added to this list or the totals will ignore it.
  std::apply([&](const auto&... g) { ((g ? f(*g) : void()), ...); },
             std::tie(i.ICMS00, i.ICMS02, i.ICMS10, i.ICMS15, i.ICMS20, i.ICMS30, i.ICMS40, i.ICMS51, i.ICMS53,
                      i.ICMS60, i.ICMS61, i.ICMS70, i.ICMS90, i.ICMSPart, i.ICMSST, i.ICMSSN101, i.ICMSSN102,
                      i.ICMSSN201, i.ICMSSN202, i.ICMSSN500, i.ICMSSN900));
}

// The check of one total against the sum the items give.
void CompararTotal(std::string_view nome, std::string_view total, std::int64_t soma, Achados& a) {
  // Both sides are cents, so "10", "10.00" and "10.000" are equal. A missing total counts as 0 and
  // is accepted when the items also sum to 0.
  if (Centavos(total) != soma) {
    a.push_back(fmt::format("{} do total é {}; a soma dos itens dá {}", nome, total.empty() ? "0.00" : total,
                            Reais(soma)));
  }
}

void TotalBCICMS(const Contexto& c, Achados& a) {
  const model::ICMSTot* t = ICMSTotDe(c.nota);
  if (t == nullptr) return;
  std::int64_t soma = 0;
  for (const model::Det& d : c.nota.Det) {
    CadaICMS(d, [&](const auto& g) {
      // Decided at compile time for each group type: a group without a vBC field adds nothing, and
      // without the test the lambda would not compile for it.
      if constexpr (requires { g.VBC; }) soma += Centavos(g.VBC);
    });
  }
  CompararTotal("vBC", t->VBC, soma, a);
}

void TotalICMS(const Contexto& c, Achados& a) {
  const model::ICMSTot* t = ICMSTotDe(c.nota);
  if (t == nullptr) return;
  std::int64_t soma = 0;
  for (const model::Det& d : c.nota.Det) {
    CadaICMS(d, [&](const auto& g) {
      // Same selection as for vBC, but by the presence of a vICMS field, so the two sums may draw
      // on different groups.
      if constexpr (requires { g.VICMS; }) soma += Centavos(g.VICMS);
    });
  }
  CompararTotal("vICMS", t->VICMS, soma, a);
}

void TotalDesconto(const Contexto& c, Achados& a) {
  const model::ICMSTot* t = ICMSTotDe(c.nota);
  if (t == nullptr) return;
  std::int64_t soma = 0;
  for (const model::Det& d : c.nota.Det) {
    // An item without vDesc adds 0, because Centavos reads an empty text as 0.
    if (d.Prod) soma += Centavos(d.Prod->VDesc);
  }
  CompararTotal("vDesc", t->VDesc, soma, a);
}

void TotalProdutos(const Contexto& c, Achados& a) {
  const model::ICMSTot* t = ICMSTotDe(c.nota);
  if (t == nullptr) return;
  std::int64_t soma = 0;
  for (const model::Det& d : c.nota.Det) {
    // An item counts when indTot is "1" or absent. With 10.00 at indTot 1 and 5.00 at indTot 0 the
    // expected vProd is 10.00.
    if (d.Prod && (d.Prod->IndTot.empty() || d.Prod->IndTot == "1")) soma += Centavos(d.Prod->VProd);
  }
  CompararTotal("vProd", t->VProd, soma, a);
}

void TotalNota(const Contexto& c, Achados& a) {
  const model::ICMSTot* t = ICMSTotDe(c.nota);
  if (t == nullptr) return;
  // Total is known to be present here, since ICMSTotDe found ICMSTot inside it; only ISSQNtot
  // still needs a test.
  const std::string_view vServ = c.nota.Total->ISSQNtot ? std::string_view(c.nota.Total->ISSQNtot->VServ) : "";
  // Works from the totals of the note, not from the items. A wrong vProd is therefore reported by
  // its own rule and does not by itself lead to a finding here when vNF was added up from it.
  const std::int64_t semDeson = Centavos(t->VProd) - Centavos(t->VDesc) + Centavos(t->VST) + Centavos(t->VFCPST) +
                                Centavos(t->VFrete) + Centavos(t->VSeg) + Centavos(t->VOutro) + Centavos(t->VII) +
                                Centavos(t->VIPI) + Centavos(t->VIPIDevol) + Centavos(vServ) +
                                Centavos(t->VICMSMonoReten);
  const std::int64_t comDeson = semDeson - Centavos(t->VICMSDeson);
  const std::int64_t vNF = Centavos(t->VNF);
  // The authorities accept vNF with or without vICMSDeson subtracted.
  if (vNF != comDeson && vNF != semDeson) {
    // The text shows only the sum with vICMSDeson subtracted. For vProd 100.00, vDesc 10.00 and
    // vICMSDeson 5.00, both 90.00 and 85.00 pass, and any other vNF is told 85.00.
    a.push_back(fmt::format("vNF é {}; vProd - vDesc - vICMSDeson + vST + vFCPST + vFrete + vSeg + vOutro + vII + "
                            "vIPI + vIPIDevol + vServ dá {}",
                            t->VNF.empty() ? "0.00" : t->VNF, Reais(comDeson)));
  }
}

// ---- IBS/CBS totals (1076, 1080, 1084, 1085, 1091, 1118, 1119) -----------------------------

const model::TCIBS* GIBSCBS(const model::Det& d) {
  // Stricter than TemIBSCBS: an item may have the IBSCBS group without gIBSCBS inside it, and then
  // gives null here.
  if (!d.Imposto || !d.Imposto->IBSCBS || !d.Imposto->IBSCBS->GIBSCBS) return nullptr;
  return &*d.Imposto->IBSCBS->GIBSCBS;
}

// Looks only at the outer group, which is what decides whether the total must exist at all.
bool TemIBSCBS(const model::Det& d) { return d.Imposto && d.Imposto->IBSCBS; }

const model::TIBSCBSMonoTot* IBSCBSTotDe(const model::InfNFe& n) {
  return n.Total && n.Total->IBSCBSTot ? &*n.Total->IBSCBSTot : nullptr;
}

void TotalIBSCBSIndevido(const Contexto& c, Achados& a) {
  // Applies also to a note without items, where none_of is true.
  if (IBSCBSTotDe(c.nota) != nullptr && std::none_of(c.nota.Det.begin(), c.nota.Det.end(), TemIBSCBS)) {
    a.push_back("total/IBSCBSTot informado, mas nenhum item tem o grupo IBSCBS");
  }
}

void TotalIBSCBSAusente(const Contexto& c, Achados& a) {
  // The mirror of the rule above: one needs a total and no item, the other an item and no total,
  // so at most one of them reports.
  if (IBSCBSTotDe(c.nota) == nullptr && std::any_of(c.nota.Det.begin(), c.nota.Det.end(), TemIBSCBS)) {
    a.push_back("há itens com o grupo IBSCBS, mas total/IBSCBSTot não foi informado");
  }
}

// Compares a total of IBSCBSTot with the sum of `valor` over the items' gIBSCBS (when no item
// has IBS/CBS, 1118 says so instead).
template <typename V>
void CompararIBSCBS(const Contexto& c, std::string_view nome, std::string_view total, V valor, Achados& a) {
  // Items are counted by the outer group, so a note whose items have IBSCBS but no gIBSCBS is
  // still compared, with a sum of 0.
  if (IBSCBSTotDe(c.nota) == nullptr || std::none_of(c.nota.Det.begin(), c.nota.Det.end(), TemIBSCBS)) return;
  std::int64_t soma = 0;
  for (const model::Det& d : c.nota.Det) {
    // The view that valor returns points into the item and is consumed at once by Centavos, so
    // nothing is kept past this line.
    if (const model::TCIBS* g = GIBSCBS(d)) soma += Centavos(valor(*g));
  }
  CompararTotal(nome, total, soma, a);
}

void TotalBCIBSCBS(const Contexto& c, Achados& a) {
  const auto* t = IBSCBSTotDe(c.nota);
  if (t == nullptr) return;
  // The lambda names its return type so that the std::string field converts to a view of itself
  // instead of being copied.
  CompararIBSCBS(c, "vBCIBSCBS", t->VBCIBSCBS, [](const model::TCIBS& g) -> std::string_view { return g.VBC; }, a);
}

void TotalIBSUF(const Contexto& c, Achados& a) {
  const auto* t = IBSCBSTotDe(c.nota);
  if (t == nullptr) return;
  // A missing gIBS or gIBSUF reads as an empty total, so it counts as 0 and is reported only when
  // the items give a sum other than 0.
  std::string_view total = t->GIBS && t->GIBS->GIBSUF ? std::string_view(t->GIBS->GIBSUF->VIBSUF) : "";
  CompararIBSCBS(c, "gIBS/gIBSUF/vIBSUF", total,
                 [](const model::TCIBS& g) {
                   // Both branches a view: a "" branch would make the result a temporary std::string.
                   return g.GIBSUF ? std::string_view(g.GIBSUF->VIBSUF) : std::string_view();
                 }, a);
}

void TotalIBSMun(const Contexto& c, Achados& a) {
  const auto* t = IBSCBSTotDe(c.nota);
  if (t == nullptr) return;
  std::string_view total = t->GIBS && t->GIBS->GIBSMun ? std::string_view(t->GIBS->GIBSMun->VIBSMun) : "";
  CompararIBSCBS(c, "gIBS/gIBSMun/vIBSMun", total,
                 [](const model::TCIBS& g) {
                   // Both branches a view: a "" branch would make the result a temporary std::string.
                   return g.GIBSMun ? std::string_view(g.GIBSMun->VIBSMun) : std::string_view();
                 }, a);
}

void TotalIBS(const Contexto& c, Achados& a) {
  const auto* t = IBSCBSTotDe(c.nota);
  if (t == nullptr) return;
  // vIBS is compared with the items' own vIBS, not with vIBSUF plus vIBSMun; those two have rules
  // of their own.
  std::string_view total = t->GIBS ? std::string_view(t->GIBS->VIBS) : "";
  CompararIBSCBS(c, "gIBS/vIBS", total, [](const model::TCIBS& g) -> std::string_view { return g.VIBS; }, a);
}

void TotalCBS(const Contexto& c, Achados& a) {
  const auto* t = IBSCBSTotDe(c.nota);
  if (t == nullptr) return;
  std::string_view total = t->GCBS ? std::string_view(t->GCBS->VCBS) : "";
  CompararIBSCBS(c, "gCBS/vCBS", total,
                 [](const model::TCIBS& g) {
                   // Both branches a view: a "" branch would make the result a temporary std::string.
                   return g.GCBS ? std::string_view(g.GCBS->VCBS) : std::string_view();
                 }, a);
}

// ---- payments and change (865, 866, 869) ---------------------------------------------------

struct Pagamentos {
  // All three amounts are in cents; troco is 0 both when vTroco is absent and when it is written
  // as zero.
  std::int64_t total = 0, troco = 0, vNF = 0;
  bool semPagamento = false;  // a detPag with tPag 90 (no payment)
};

std::optional<Pagamentos> PagamentosDe(const Contexto& c) {
  const model::ICMSTot* t = ICMSTotDe(c.nota);
  // The three payment rules share this gate, so none of them applies to a note without pag,
  // without ICMSTot, or with finNFe 3 or 4.
  if (!c.nota.Pag || t == nullptr || c.ide.FinNFe == "3" || c.ide.FinNFe == "4") return std::nullopt;
  Pagamentos p;
  for (const model::DetPag& d : c.nota.Pag->DetPag) {
    p.total += Centavos(d.VPag);
    // Sticky over the loop: one detPag with tPag 90 marks the whole note, whatever the others
    // hold.
    p.semPagamento = p.semPagamento || d.TPag == "90";
  }
  p.troco = Centavos(c.nota.Pag->VTroco);
  p.vNF = Centavos(t->VNF);
  return p;
}

void PagamentoMenor(const Contexto& c, Achados& a) {
  auto p = PagamentosDe(c);
  // A note marked as without payment is exempt, since its vPag sum would otherwise fall short of
  // vNF.
  if (p && !p->semPagamento && p->total < p->vNF) {
    a.push_back(fmt::format("a soma de vPag é {}, menor que vNF {}", Reais(p->total), Reais(p->vNF)));
  }
}

void TrocoAusente(const Contexto& c, Achados& a) {
  auto p = PagamentosDe(c);
  // Covers only a change of 0; any positive change belongs to the next rule, so the two never
  // report together. Payments of 100.00 for a vNF of 80.00 name 20.00 as the change due.
  if (p && p->troco == 0 && p->total > p->vNF) {
    a.push_back(fmt::format("a soma de vPag é {}, maior que vNF {}, e vTroco não foi informado (deveria ser {})",
                            Reais(p->total), Reais(p->vNF), Reais(p->total - p->vNF)));
  }
}

void TrocoIncorreto(const Contexto& c, Achados& a) {
  auto p = PagamentosDe(c);
  // Payments less change must equal vNF: 100.00 paid, 15.00 change and vNF 80.00 leave 85.00, and
  // the text gives 20.00 as the difference. With payments below vNF this can report beside 865,
  // and the difference shown is then negative.
  if (p && p->troco > 0 && p->total - p->troco != p->vNF) {
    a.push_back(fmt::format("vTroco é {}; a soma de vPag {} menos vNF {} dá {}", Reais(p->troco), Reais(p->total),
                            Reais(p->vNF), Reais(p->total - p->vNF)));
  }
}

// ---- NFC-e: operation and consumer (706, 707, 716, 717, 725, 729, 789) ---------------------

void NFCeEntrada(const Contexto& c, Achados& a) {
  if (c.nfce && c.ide.TpNF == "0") a.push_back("tpNF 0 (entrada): a NFC-e só documenta saídas");
}

void NFCeInterestadual(const Contexto& c, Achados& a) {
  // An absent idDest is accepted here, unlike indFinal and indPres below, where an empty value is
  // itself a finding.
  if (c.nfce && !c.ide.IdDest.empty() && c.ide.IdDest != "1") {
    a.push_back(fmt::format("idDest {}: a NFC-e só documenta operações internas (idDest 1)", c.ide.IdDest));
  }
}

void NFCeConsumidorFinal(const Contexto& c, Achados& a) {
  if (c.nfce && c.ide.IndFinal != "1") {
    a.push_back(fmt::format("indFinal \"{}\": a NFC-e é de venda a consumidor final (indFinal 1)", c.ide.IndFinal));
  }
}

void NFCePresencial(const Contexto& c, Achados& a) {
  if (c.nfce && c.ide.IndPres != "1" && c.ide.IndPres != "4") {
    a.push_back(fmt::format("indPres \"{}\": a NFC-e é de venda presencial (indPres 1) ou com entrega a domicílio "
                            "(indPres 4)",
                            c.ide.IndPres));
  }
}

void NFCeCFOP(const Contexto& c, Achados& a) {
  if (!c.nfce) return;
  std::vector<std::size_t> itens;
  std::string cfops;
  for (std::size_t i = 0; i < c.nota.Det.size(); ++i) {
    const auto& p = c.nota.Det[i].Prod;
    // Positions are one-based in the message. A prod with an empty CFOP is listed too, while an
    // item without prod is skipped.
    if (p && !p->CFOP.starts_with('5')) {
      itens.push_back(i + 1);
      // Built in step with itens, repeats included, so the n-th CFOP belongs to the n-th item:
      // "itens 1, 3: CFOP 6102, 6102".
      cfops += (cfops.empty() ? "" : ", ") + p->CFOP;
    }
  }
  if (!itens.empty()) {
    a.push_back(fmt::format("{}: CFOP {}; a NFC-e só admite operações internas de saída (CFOP 5xxx)", NItens(itens),
                            cfops));
  }
}

void NFCeIEDestinatario(const Contexto& c, Achados& a) {
  // Any text in IE is reported, whatever it says; the value of indIEDest plays no part in this
  // rule.
  if (c.nfce && c.nota.Dest && !c.nota.Dest->IE.empty()) {
    a.push_back(fmt::format("dest/IE {} informada: a NFC-e não identifica o consumidor pela inscrição estadual",
                            c.nota.Dest->IE));
  }
}

void NFCeContribuinte(const Contexto& c, Achados& a) {
  if (c.nfce && c.nota.Dest && c.nota.Dest->IndIEDest == "1") {
    a.push_back("dest/indIEDest 1 (contribuinte do ICMS): a venda a contribuinte é documentada em NF-e modelo 55");
  }
}

void NFCeConsumidorCNPJ(const Contexto& c, Achados& a) {
  // A note with no readable dhEmi is judged by the current instant, so the date limit still
  // applies to it. The row of this rule is marked as a warning, so TemRecusa does not count it.
  if (!c.nfce || !c.nota.Dest || c.nota.Dest->CNPJ.empty() || EmissaoOuAgora(c) < kNFCeParaCNPJ) return;
  a.push_back(fmt::format("consumidor identificado pelo CNPJ {}: desde 04/05/2026 a venda a pessoa jurídica deve ser "
                          "documentada em NF-e modelo 55; a recusa da NFC-e depende da SEFAZ de cada estado",
                          c.nota.Dest->CNPJ));
}

// ---- IBS/CBS of the regular regime (1115) --------------------------------------------------

void IBSCBSRegimeNormal(const Contexto& c, Achados& a) {
  // Applies to both models. A finNFe of 2 or 4 is exempt, and so is a note emitted before the
  // limit.
  if (!c.nota.Emit || c.nota.Emit->CRT != "3" || c.ide.FinNFe == "2" || c.ide.FinNFe == "4" ||
      EmissaoOuAgora(c) < kIBSCBSObrigatorio) {
    return;
  }
  std::vector<std::size_t> itens;
  for (std::size_t i = 0; i < c.nota.Det.size(); ++i) {
    // One missing group is enough for a finding; the affected items are gathered into a single
    // text instead of one finding each.
    if (!TemIBSCBS(c.nota.Det[i])) itens.push_back(i + 1);
  }
  if (!itens.empty()) {
    a.push_back(fmt::format("{} sem o grupo imposto/IBSCBS, obrigatório para o regime normal (CRT 3) desde "
                            "03/08/2026",
                            NItens(itens)));
  }
}

// ---- the table -----------------------------------------------------------------------------

struct Regra {
  // Pairs the public description of a rule with the function that checks it. The function pointer
  // stays private to this file, and callers see only regra.
  RegraPreEnvio regra;
  Conferir conferir;
};

// The row order is the order of the findings and of RegrasPreEnvio. A new rule needs only a
// function with the Conferir signature and a row here. The last row has no cStat and sets the
// warning flag, since it announces no rejection code.
constexpr Regra kRegras[] = {
    {{"data de emissão no futuro", "703", "Rejeição: Data-Hora de Emissão posterior ao horário de recebimento"},
     DataFutura},
    {{"NFC-e on-line atrasada", "704", "Rejeição: NFC-e com Data-Hora de emissão atrasada"}, NFCeAtrasada},
    {{"Id sem a literal NFe", "227", "Rejeição: Erro na Chave de Acesso - Campo Id – falta a literal NFe"}, IdSemNFe},
    {{"dígito verificador da chave", "236", "Rejeição: Chave de Acesso com dígito verificador inválido"},
     DigitoDaChave},
    {{"chave de acesso e campos da nota", "502",
      "Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos campos correspondentes"},
     ChaveDifereDosCampos},
    {{"mês da chave de acesso", "561",
      "Rejeição: Mês de Emissão informado na Chave de Acesso difere do Mês de Emissão da NF-e"},
     MesDaChave},
    {{"código numérico da chave de acesso", "562",
      "Rejeição: Código Numérico informado na Chave de Acesso difere do Código Numérico da NF-e"},
     CodigoNumericoDaChave},
    {{"primeiro item em homologação", "373",
      "Rejeição: Descrição do primeiro item diferente de NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR "
      "FISCAL"},
     ItemHomologacao},
    {{"destinatário em homologação", "598",
      "Rejeição: NF-e emitida em ambiente de homologação com Razão Social do destinatário diferente de NF-E EMITIDA "
      "EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL"},
     DestinatarioHomologacao},
    {{"total da BC do ICMS", "531", "Rejeição: Total da BC ICMS difere do somatório dos itens"}, TotalBCICMS},
    {{"total do ICMS", "532", "Rejeição: Total do ICMS difere do somatório dos itens"}, TotalICMS},
    {{"total do desconto", "537", "Rejeição: Total do Desconto difere do somatório dos itens"}, TotalDesconto},
    {{"total dos produtos", "564", "Rejeição: Total do Produto / Serviço difere do somatório dos itens"},
     TotalProdutos},
    {{"total da nota", "610", "Rejeição: Total da NF difere do somatório dos Valores compõe o valor Total da NF."},
     TotalNota},
    {{"total de IBS e CBS sem itens", "1118", "Rejeição: Total de IBS e CBS informado indevidamente"},
     TotalIBSCBSIndevido},
    {{"total de IBS e CBS ausente", "1119", "Rejeição: Total de IBS e CBS não informado"}, TotalIBSCBSAusente},
    {{"total da BC do IBS e da CBS", "1076", "Rejeição: Total da BC do IBS e da CBS difere da soma dos itens"},
     TotalBCIBSCBS},
    {{"total do IBS da UF", "1080", "Rejeição: Total de IBS UF difere da soma dos itens"}, TotalIBSUF},
    {{"total do IBS municipal", "1084", "Rejeição: Total de IBS Municipal difere da soma dos itens"}, TotalIBSMun},
    {{"total do IBS", "1085", "Rejeição: Total do IBS difere da soma do vIBS dos itens"}, TotalIBS},
    {{"total da CBS", "1091", "Rejeição: Total de CBS difere da soma dos itens"}, TotalCBS},
    {{"pagamentos menores que o total", "865", "Rejeição: Total dos pagamentos menor que o total da nota"},
     PagamentoMenor},
    {{"troco ausente", "866",
      "Rejeição: Ausência de troco quando o valor dos pagamentos informados for maior que o total da nota"},
     TrocoAusente},
    {{"troco incorreto", "869", "Rejeição: Valor do troco incorreto"}, TrocoIncorreto},
    {{"NFC-e de entrada", "706", "Rejeição: NFC-e para operação de entrada"}, NFCeEntrada},
    {{"NFC-e interestadual", "707", "Rejeição: NFC-e para operação interestadual ou com o exterior"},
     NFCeInterestadual},
    {{"NFC-e fora do consumidor final", "716", "Rejeição: NFC-e em operação não destinada a consumidor final"},
     NFCeConsumidorFinal},
    {{"NFC-e não presencial", "717", "Rejeição: NFC-e em operação não presencial"}, NFCePresencial},
    {{"CFOP da NFC-e", "725", "Rejeição: NFC-e com CFOP inválido"}, NFCeCFOP},
    {{"IE do consumidor na NFC-e", "729", "Rejeição: NFC-e com informação da IE do destinatário"},
     NFCeIEDestinatario},
    {{"NFC-e para contribuinte", "789", "Rejeição: NFC-e para destinatário contribuinte de ICMS"}, NFCeContribuinte},
    {{"IBS/CBS do regime normal", "1115", "Rejeição: IBS/CBS não informado"}, IBSCBSRegimeNormal},
    {{"NFC-e para consumidor com CNPJ", "", "Aviso: NFC-e para consumidor identificado por CNPJ", true},
     NFCeConsumidorCNPJ},
};

// Copies the descriptions out of kRegras at compile time, so the public list is contiguous without
// the function pointers and cannot drift from the rules that run.
constexpr auto kTabela = [] {
  std::array<RegraPreEnvio, std::size(kRegras)> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = kRegras[i].regra;
  return t;
}();

}  // namespace

// The span refers to a table with static storage, so it stays valid for the life of the program.
std::span<const RegraPreEnvio> RegrasPreEnvio() { return kTabela; }

// The current instant is a parameter rather than read from the clock here, so the same note and
// instant give the same findings.
std::vector<Rejeicao> ConferirPreEnvio(const model::InfNFe& nota, sys_seconds agora) {
  const model::Ide& ide = IdeDe(nota);
  Contexto c{nota, ide, agora, std::nullopt, ide.Mod == "65"};
  // An unreadable dhEmi leaves emissao empty: the two emission-time rules then stay silent, while
  // the rules with a starting date use the current instant.
  if (auto t = model::ParseRFC3339(ide.DhEmi)) c.emissao = sys_seconds{std::chrono::seconds{t->Unix}};
  std::vector<Rejeicao> achados;
  for (const Regra& r : kRegras) {
    // A fresh list per rule ties each text to its row. A rule with three texts gives three entries
    // with the same cStat and xMotivo.
    Achados detalhes;
    r.conferir(c, detalhes);
    for (std::string& d : detalhes) {
      achados.push_back(Rejeicao{std::string(r.regra.CStat), std::string(r.regra.XMotivo), std::move(d),
                                 r.regra.Aviso});
    }
  }
  return achados;
}

bool TemRecusa(const std::vector<Rejeicao>& achados) {
  // Warnings alone give false, and so does an empty list.
  return std::any_of(achados.begin(), achados.end(), [](const Rejeicao& r) { return !r.Aviso; });
}

}  // namespace tucano::function
