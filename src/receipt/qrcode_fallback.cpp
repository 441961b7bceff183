/*
 * Builds the QR-code address of an NFC-e from its note and the configuration. The dispatcher at
 * the end picks a builder by layout version; each builder first takes checked fields from one
 * shared reader, then joins them in its own fixed order and hashes them together with the token.
 * Order and separators are part of the hashed text, so changing either changes the hash.
 */
#include "receipt/qrcode_fallback.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>

#include "receipt/danfe_urls.hpp"
#include "function/qrcode.hpp"

namespace tucano::receipt {
namespace {

// What every builder reads from the note.
struct Dados {
  std::string chave, url, tpAmb, cDest, dhEmi, dataCurta, vNF, vICMS, cDV;
};

Result<Dados> LerDados(const model::InfNFe& inf) {
  // Checked before the dereferences below, which rely on all three being present.
  if (!inf.Ide || !inf.Total || !inf.Total->ICMSTot) return Fail("dados da NFC-e inválidos");
  const model::Ide& ide = *inf.Ide;
  Dados d;
  std::string_view chave = inf.Id;
  if (chave.starts_with("NFe")) chave.remove_prefix(3);
  if (chave.size() != 44) return Fail("chave de acesso inválida");
  d.chave = chave;
  d.url = getURLQRCode(ide.CUF, ide.TpAmb);
  if (d.url.empty()) return Failf("URL do QR Code não encontrada para UF {}", ide.CUF);
  d.tpAmb = ide.TpAmb;
  // CPF wins over CNPJ. Without a recipient, or with both numbers empty, cDest stays empty and the
  // builders that use it drop the field together with its separator.
  if (inf.Dest) d.cDest = !inf.Dest->CPF.empty() ? inf.Dest->CPF : inf.Dest->CNPJ;
  d.dhEmi = ide.DhEmi;
  // "2024-05-17T10:30:00-03:00" gives "20240517".
  if (ide.DhEmi.size() > 10) {
    d.dataCurta = ide.DhEmi.substr(0, 10);
    std::erase(d.dataCurta, '-');
  }
  d.vNF = inf.Total->ICMSTot->VNF;
  d.vICMS = inf.Total->ICMSTot->VICMS;
  d.cDV = ide.CDV;
  return d;
}

// Letters, digits and "-_.~" kept, a space as "+", every other byte as %XX.
std::string EscaparConsulta(std::string_view s) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Three output bytes per input byte is the worst case, so the loop does not reallocate.
  out.reserve(s.size() * 3);
  // The unsigned type keeps bytes from 0x80 up valid for isalnum and as table indexes; "|" (0x7C)
  // becomes "%7C".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

Result<std::string> gerarQRCodeV200(const model::InfNFe& inf, const config::ConfigNfce& cfg) {
  auto d = LerDados(inf);
  if (!d) return Fail(std::move(d.error()));
  const std::string texto =
      d->chave + "|2|" + d->tpAmb + "|" + d->dhEmi + "|" + d->vNF + "|" + d->cDV + "|" + cfg.NFE.IdTokenNFCe;
  // Here the token follows the text directly, while the other two builders put a "|" before it.
  std::string hash = function::Sha1Upper(texto + cfg.NFE.TokenNFCe);
  std::transform(hash.begin(), hash.end(), hash.begin(), [](unsigned char c) { return std::tolower(c); });
  return d->url + "?p=" + texto + "|" + hash;
}

Result<std::string> gerarQRCodeV300(const model::InfNFe& inf, const config::ConfigNfce& cfg) {
  auto d = LerDados(inf);
  if (!d) return Fail(std::move(d.error()));
  // The hash covers this "|"-joined text, not the query string assembled below, so the parameters'
  // sorted order has no effect on it.
  std::string hash = d->chave + "|100|" + d->tpAmb + "|";
  if (!d->cDest.empty()) hash += d->cDest + "|";
  hash += d->dataCurta + "|" + d->vNF + "|" + d->vICMS + "|" + d->cDV + "|" + cfg.NFE.IdTokenNFCe + "|" +
          cfg.NFE.TokenNFCe;

  std::map<std::string, std::string> params{
      {"nVersao", "100"},  {"chNFe", d->chave}, {"tpAmb", d->tpAmb},
      {"vNF", d->vNF},     {"vICMS", d->vICMS}, {"digVal", d->cDV},
      {"cIdToken", cfg.NFE.IdTokenNFCe},        {"cHashQRCode", function::Sha1Upper(hash)}};
  if (!d->cDest.empty()) params.emplace("cDest", d->cDest);
  if (!d->dataCurta.empty()) params.emplace("dhEmi", d->dataCurta);
  std::string out = d->url + "?";
  bool primeiro = true;
  for (const auto& [k, v] : params) {  // std::map: keys in byte order
    if (!primeiro) out.push_back('&');
    primeiro = false;
    out += EscaparConsulta(k) + "=" + EscaparConsulta(v);
  }
  return out;
}

Result<std::string> gerarQRCodeV400(const model::InfNFe& inf, const config::ConfigNfce& cfg) {
  auto d = LerDados(inf);
  if (!d) return Fail(std::move(d.error()));
  std::string corpo = d->chave + "|2|" + d->tpAmb + "|";
  if (!d->cDest.empty()) corpo += d->cDest + "|";
  corpo += d->dataCurta + "|" + d->vNF + "|" + d->vICMS + "|" + d->cDV + "|" + cfg.NFE.IdTokenNFCe;
  // The token is appended only to the temporary that is hashed; p itself carries corpo and the
  // digest.
  const std::string p = corpo + "|" + function::Sha1Upper(corpo + "|" + cfg.NFE.TokenNFCe);
  return d->url + "?p=" + EscaparConsulta(p);
}

Result<std::string> GerarQRCodeNFCe(const model::NfeProc* nota, const config::ConfigNfce& cfg) {
  if (nota == nullptr || !nota->NFe || !nota->NFe->InfNFe) return Fail("dados da NFC-e inválidos");
  const model::InfNFe& inf = *nota->NFe->InfNFe;
  // The note's own version outranks the configured one, so a reprinted older note keeps its form.
  std::string versao = inf.Versao;
  if (versao.empty()) versao = cfg.NFE.Versao;
  if (versao.empty()) versao = "4.00";
  if (versao == "3.00" || versao == "3.10") return gerarQRCodeV300(inf, cfg);
  if (versao == "4.00") return gerarQRCodeV400(inf, cfg);
  if (versao == "2.00") return gerarQRCodeV200(inf, cfg);
  return Failf("versão não suportada: {}", versao);
}

}  // namespace tucano::receipt
