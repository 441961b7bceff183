/*
 * Judges the content of a parsed note and identifies the company that signed a document. The
 * checks answer with "" for a pass or "cStat|text" for a refusal, and ConferirConteudo runs the
 * content checks in order up to the first refusal. Amounts become whole cents through Centavos, so
 * sums compare exactly, and times become Unix seconds through InstanteUnix. ConferirSignatario
 * works apart from these: it takes the CNPJ from the certificate inside the document and compares
 * company bases. Nothing is remembered between calls; the caller supplies the rules and the
 * current time.
 */
#include "regras.hpp"

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/base64.hpp"

namespace tucano::sefazlocal {

namespace {

// Empty text is refused, as are signs, blanks and points.
bool Digitos(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Has no checks of its own: InstanteUnix tests the text with Digitos first and passes 2 or 4
// digits, which cannot overflow.
int Numero(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// A decimal amount ("81.92", "0.5", "12") in cents (rounded half up beyond two places); nullopt
// for anything else. An absent value ("") is zero.
std::optional<std::int64_t> Centavos(std::string_view v) {
  if (v.empty()) return 0;
  const auto ponto = v.find('.');
  const std::string_view inteiro = v.substr(0, ponto);
  std::string_view frac = ponto == std::string_view::npos ? std::string_view{} : v.substr(ponto + 1);
  // At most 15 digits before the point keeps the value in cents at 17 digits, well inside 64 bits.
  // "12." passes as 12.00, while ".5" and "-1" are refused.
  if (!Digitos(inteiro) || (!frac.empty() && !Digitos(frac)) || inteiro.size() > 15) return std::nullopt;
  std::int64_t c = 0;
  for (char d : inteiro) c = c * 10 + (d - '0');
  int casas[3] = {0, 0, 0};
  for (std::size_t i = 0; i < frac.size() && i < 3; ++i) casas[i] = frac[i] - '0';
  // The third decimal alone decides the rounding: "1.005" gives 100 + 0 + 1 = 101, "1.004" gives
  // 100, and "0.5" gives 50.
  c = c * 100 + casas[0] * 10 + casas[1] + (casas[2] >= 5 ? 1 : 0);
  return c;
}

// An absent amount and a malformed one both count as zero, so sums need no error path.
std::int64_t Valor(const No& no, std::initializer_list<std::string_view> caminho) {
  return Centavos(no.Valor(caminho)).value_or(0);
}

// Turns 8192 into "81.92" and 5 into "0.05". The abs keeps a second minus sign out of the cents,
// so -150 gives "-1.50".
std::string Reais(std::int64_t c) { return fmt::format("{}.{:02}", c / 100, std::abs(c % 100)); }

std::string ConferirJanela(const No& inf, const Regras& r, std::int64_t agora) {
  const auto dhEmi = InstanteUnix(inf.Valor({"ide", "dhEmi"}));
  // A dhEmi that cannot be read is not refused here; the window is simply not applied.
  if (!dhEmi) return "";
  const std::int64_t janela = static_cast<std::int64_t>(r.JanelaEmissaoMin) * 60;
  // The comparison is strict: with 5 minutes, a note dated 300 seconds ahead passes and one dated
  // 301 ahead is refused. This side holds for every model and tpEmis.
  if (*dhEmi > agora + janela) return "703|Rejeição: Data-Hora de Emissão posterior ao horário de recebimento";
  // Only an online NFC-e must reach the authority at once; a contingency note comes later.
  if (inf.Valor({"ide", "mod"}) == "65" && inf.Valor({"ide", "tpEmis"}) == "1" && *dhEmi < agora - janela) {
    return "704|Rejeição: NFC-e com Data-Hora de emissão atrasada";
  }
  return "";
}

std::string ConferirHomologacao(const No& inf) {
  if (inf.Valor({"ide", "tpAmb"}) != "2") return "";
  const No* det = inf.Filho("det");
  // Only the item that Filho returns is compared; the others may have any description.
  if (det != nullptr && det->Valor({"prod", "xProd"}) != kXProdHomologacao) {
    return fmt::format("373|Rejeição: Descrição do primeiro item diferente de {} [nItem:{}]", kXProdHomologacao,
                       det->Atributo("nItem"));
  }
  const No* dest = inf.Filho("dest");
  // A recipient without xNome passes; the fixed text is required only where a name is given.
  if (dest != nullptr && dest->Filho("xNome") != nullptr && dest->Valor({"xNome"}) != kXNomeHomologacao) {
    return fmt::format("598|Rejeição: NF-e emitida em ambiente de homologação com Razão Social do destinatário "
                       "diferente de {}",
                       kXNomeHomologacao);
  }
  return "";
}

// Adds up the items and compares the sums with ICMSTot to the exact cent, with no tolerance. The
// order of the tests decides which code a note with several wrong totals gets.
std::string ConferirTotais(const No& inf) {
  const No* total = inf.Filho("total");
  // A note without ICMSTot has nothing to compare and passes.
  if (total == nullptr || total->Filho("ICMSTot") == nullptr) return "";
  const No& tot = *total->Filho("ICMSTot");
  std::int64_t somaProd = 0, somaDesc = 0, somaBC = 0, somaICMS = 0;
  for (const No& det : inf.Filhos) {
    if (det.Nome != "det") continue;
    // Items with another indTot stay out of the product total, but their discount and ICMS are
    // still added below.
    if (det.Valor({"prod", "indTot"}) == "1") somaProd += Valor(det, {"prod", "vProd"});
    somaDesc += Valor(det, {"prod", "vDesc"});
    // The item's ICMS is its one group (ICMS00, ICMS20, …, ICMSSN102, …).
    const No* icms = det.Filho("imposto") != nullptr ? det.Filho("imposto")->Filho("ICMS") : nullptr;
    // front() on an empty list is undefined, so the group must be known to exist. A group without
    // vBC or vICMS adds zero.
    if (icms != nullptr && !icms->Filhos.empty()) {
      somaBC += Valor(icms->Filhos.front(), {"vBC"});
      somaICMS += Valor(icms->Filhos.front(), {"vICMS"});
    }
  }
  const std::int64_t vProd = Valor(tot, {"vProd"}), vDesc = Valor(tot, {"vDesc"}), vNF = Valor(tot, {"vNF"});
  if (vProd != somaProd) {
    return fmt::format("564|Rejeição: Total do Produto / Serviço difere do somatório dos itens [vProd:{}][soma:{}]",
                       Reais(vProd), Reais(somaProd));
  }
  if (vDesc != somaDesc) return "537|Rejeição: Total do Desconto difere do somatório dos itens";
  if (Valor(tot, {"vBC"}) != somaBC) return "531|Rejeição: Total da BC ICMS difere do somatório dos itens";
  if (Valor(tot, {"vICMS"}) != somaICMS) return "532|Rejeição: Total do ICMS difere do somatório dos itens";
  // Goods of 100.00 with a discount of 10.00 and freight of 5.00 give 95.00. If vICMSDeson is
  // 2.00, vNF may then be 95.00 or 93.00.
  const std::int64_t base = vProd - vDesc + Valor(tot, {"vST"}) + Valor(tot, {"vFCPST"}) + Valor(tot, {"vFrete"}) +
                            Valor(tot, {"vSeg"}) + Valor(tot, {"vOutro"}) + Valor(tot, {"vII"}) + Valor(tot, {"vIPI"}) +
                            Valor(tot, {"vIPIDevol"}) + Valor(*total, {"ISSQNtot", "vServ"});
  // The relieved ICMS is deducted only for the items that say so (indDeduzDeson): both forms pass.
  const std::int64_t deson = Valor(tot, {"vICMSDeson"});
  if (vNF != base && vNF != base - deson) {
    return fmt::format("610|Rejeição: Total da NF difere do somatório dos Valores compõe o valor Total da NF. "
                       "[vNF:{}][calculado:{}]",
                       Reais(vNF), Reais(base - deson));
  }
  return "";
}

// Applies only to an NFC-e that has a pag group. Compares the sum of its payments with vNF, then
// requires any change to account for the exact difference.
std::string ConferirPagamentos(const No& inf) {
  const No* pag = inf.Filho("pag");
  if (pag == nullptr || inf.Valor({"ide", "mod"}) != "65") return "";
  std::int64_t soma = 0;
  bool semPagamento = false;
  for (const No& det : pag->Filhos) {
    if (det.Nome != "detPag") continue;
    soma += Valor(det, {"vPag"});
    const std::string tPag = det.Valor({"tPag"});
    // One such payment is enough to lift the 865 test for the whole note; the tests on change
    // still apply.
    if (tPag == "90" || tPag == "91") semPagamento = true;
  }
  const std::int64_t vNF = Valor(inf, {"total", "ICMSTot", "vNF"});
  const std::string finNFe = inf.Valor({"ide", "finNFe"});
  if (soma < vNF && !semPagamento && finNFe != "3" && finNFe != "4") {
    return fmt::format("865|Rejeição: Total dos pagamentos menor que o total da nota [vPag:{}][vNF:{}]", Reais(soma),
                       Reais(vNF));
  }
  const bool temTroco = pag->Filho("vTroco") != nullptr;
  if (soma > vNF && !temTroco) {
    return "866|Rejeição: Ausência de troco quando o valor dos pagamentos informados for maior que o total da nota";
  }
  // Paying 50.00 on a note of 42.30 requires vTroco 7.70. An exact payment may carry vTroco, but
  // it must then be 0.00.
  if (temTroco && Valor(*pag, {"vTroco"}) != soma - vNF) {
    return fmt::format("869|Rejeição: Valor do troco incorreto [vTroco:{}][esperado:{}]", Reais(Valor(*pag, {"vTroco"})),
                       Reais(soma - vNF));
  }
  return "";
}

}  // namespace

std::optional<std::int64_t> InstanteUnix(std::string_view dh) {
  // YYYY-MM-DDThh:mm:ss±hh:mm
  if (dh.size() != 25 || dh[4] != '-' || dh[7] != '-' || dh[10] != 'T' || dh[13] != ':' || dh[16] != ':' ||
      (dh[19] != '-' && dh[19] != '+') || dh[22] != ':') {
    return std::nullopt;
  }
  // The length and separators are settled by now, so each substr is in range. The year has 4
  // digits, the other fields 2.
  for (std::size_t i : {0u, 5u, 8u, 11u, 14u, 17u, 20u, 23u}) {
    if (!Digitos(dh.substr(i, i == 0 ? 4 : 2))) return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = Numero(dh.substr(0, 4)) - 1900;
  tm.tm_mon = Numero(dh.substr(5, 2)) - 1;
  tm.tm_mday = Numero(dh.substr(8, 2));
  tm.tm_hour = Numero(dh.substr(11, 2));
  tm.tm_min = Numero(dh.substr(14, 2));
  tm.tm_sec = Numero(dh.substr(17, 2));
  const std::int64_t fuso = (Numero(dh.substr(20, 2)) * 60 + Numero(dh.substr(23, 2))) * 60;
  // timegm reads the fields as UTC whatever the machine's time zone, and the offset is then taken
  // away. For 10:00:00-03:00 fuso is 10800, and subtracting -10800 gives 13:00:00 UTC.
  return static_cast<std::int64_t>(timegm(&tm)) - (dh[19] == '-' ? -fuso : fuso);
}

std::string ConferirConteudo(const No& inf, const Regras& r, std::int64_t agora) {
  // The checks are held as functions so that each runs only after the ones before it have passed.
  // Their order fixes which code is reported.
  const std::array<std::function<std::string()>, 4> etapas = {
      [&] { return r.ConferirJanela ? ConferirJanela(inf, r, agora) : ""; },
      [&] { return r.ConferirHomologacao ? ConferirHomologacao(inf) : ""; },
      [&] { return ConferirTotais(inf); },
      [&] { return ConferirPagamentos(inf); },
  };
  for (const auto& etapa : etapas) {
    if (std::string rejeicao = etapa(); !rejeicao.empty()) return rejeicao;
  }
  return "";
}

bool AutorizacaoForaDePrazo(const No& inf, const Regras& r, std::int64_t agora) {
  // The switch that turns off the emission window turns this off too.
  if (!r.ConferirJanela || inf.Valor({"ide", "tpEmis"}) != "9") return false;
  const auto dhEmi = InstanteUnix(inf.Valor({"ide", "dhEmi"}));
  // Exactly 24 hours is still in time, and an unreadable dhEmi counts as not late.
  return dhEmi && agora - *dhEmi > 24 * 3600;
}

// Looks in the alternative names first and falls back to the common name. Bad base64 or a
// certificate that does not parse gives "", which ConferirSignatario reports as 292.
std::string CnpjDoSignatario(std::string_view certB64) {
  auto der = core::Base64Decode(certB64);
  if (!der) return "";
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())), X509_free);
  if (!cert) return "";
  // ICP-Brasil: the holder company's CNPJ in otherName 2.16.76.1.3.3.
  std::unique_ptr<GENERAL_NAMES, decltype(&GENERAL_NAMES_free)> nomes(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)),
      GENERAL_NAMES_free);
  // The 1 makes OBJ_txt2obj accept only the dotted form, not object names.
  std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(OBJ_txt2obj("2.16.76.1.3.3", 1), ASN1_OBJECT_free);
  // nomes is null when the certificate has no such extension; the loop is then skipped and the
  // common name is tried.
  for (int i = 0; nomes && oid && i < sk_GENERAL_NAME_num(nomes.get()); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(nomes.get(), i);
    if (g->type != GEN_OTHERNAME || OBJ_cmp(g->d.otherName->type_id, oid.get()) != 0) continue;
    const ASN1_TYPE* v = g->d.otherName->value;
    // These types do not keep a string in the value's union, so reading asn1_string from them
    // would be wrong.
    if (v == nullptr || v->type == V_ASN1_BOOLEAN || v->type == V_ASN1_NULL || v->type == V_ASN1_OBJECT) continue;
    const ASN1_STRING* s = v->value.asn1_string;
    std::string cnpj;
    for (int k = 0; s != nullptr && k < ASN1_STRING_length(s); ++k) {
      const char c = static_cast<char>(ASN1_STRING_get0_data(s)[k]);
      // Keeps digits and capital letters and drops everything else, so punctuation does not count
      // towards the 14 characters.
      if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) cnpj.push_back(c);
    }
    // A value of another length is passed over and the search goes on with the next name.
    if (cnpj.size() == 14) return cnpj;
  }
  // Otherwise the subject's common name, "NAME:CNPJ".
  std::array<char, 512> cn{};
  const int n = X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn.data(),
                                          static_cast<int>(cn.size()));
  if (n <= 0) return "";
  const std::string_view texto(cn.data(), static_cast<std::size_t>(n));
  // The last ':' is used because the name may contain one: "A:B:123" gives "123".
  const auto dois = texto.rfind(':');
  return dois == std::string_view::npos ? "" : std::string(texto.substr(dois + 1));
}

bool MesmaBase(std::string_view a, std::string_view b) {
  // The length tests keep two empty or short values from counting as the same company.
  return a.size() >= 8 && b.size() >= 8 && a.substr(0, 8) == b.substr(0, 8);
}

// Reads the certificate carried in the document and compares only the company, not the signature's
// validity. A branch may sign for another: 12345678000195 and 12345678000276 share the base
// 12345678.
std::string ConferirSignatario(const No& documento, std::string_view cnpj) {
  const std::string signatario =
      CnpjDoSignatario(documento.Valor({"Signature", "KeyInfo", "X509Data", "X509Certificate"}));
  if (signatario.empty()) return "292|Rejeição: Certificado Assinatura sem CNPJ";
  if (!MesmaBase(signatario, cnpj)) {
    return fmt::format("213|Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital [{}]", signatario);
  }
  return "";
}

}  // namespace tucano::sefazlocal
