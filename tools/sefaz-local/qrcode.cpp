// The QR code of an NFC-e as the authority checks it.
#include <fmt/format.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "core/base64.hpp"
#include "servicos.hpp"

namespace tucano::sefazlocal {

namespace {

// Splits at each '|' and keeps empty fields: "a||b" gives "a", "", "b". Even "" gives one empty
// field, so the result is never empty.
std::vector<std::string> Partes(std::string_view s) {
  std::vector<std::string> out;
  for (;;) {
    const auto bar = s.find('|');
    out.emplace_back(s.substr(0, bar));
    if (bar == std::string_view::npos) return out;
    s.remove_prefix(bar + 1);
  }
}

// Drops blanks and line breaks around the text, which indented XML can leave there; text of blanks
// alone becomes "".
std::string Aparado(std::string s) {
  const auto ini = s.find_first_not_of(" \t\r\n");
  if (ini == std::string::npos) return "";
  return s.substr(ini, s.find_last_not_of(" \t\r\n") - ini + 1);
}

// True when `hex` (upper- or lower-case) is the RSA-SHA1 signature of `texto` by the key of the
// certificate `certB64` (base64 DER, as in the note's KeyInfo).
bool AssinaturaV3Confere(std::string_view texto, std::string_view hex, std::string_view certB64) {
  auto der = core::Base64Decode(certB64);
  if (!der || hex.empty() || hex.size() % 2 != 0) return false;
  std::string sig;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto nib = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    // Two hex digits make one byte: "4f" gives 4 and 15, so 4 * 16 + 15 = 79. Any other character
    // gives -1 and ends the check.
    const int a = nib(hex[i]), b = nib(hex[i + 1]);
    if (a < 0 || b < 0) return false;
    sig.push_back(static_cast<char>(a * 16 + b));
  }
  // d2i_X509 moves the pointer it is given past what it read, so it gets this copy.
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())), X509_free);
  if (!cert) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> chave(X509_get_pubkey(cert.get()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!chave || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, chave.get()) != 1) return false;
  // EVP_DigestVerify returns 0 for a mismatch and may return a negative value for other errors, so
  // only an exact 1 counts as a match.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(texto.data()), texto.size()) == 1;
}

// Hex of bytes, lower case.
std::string Hex(std::string_view bytes) {
  static constexpr char kDig[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are read as unsigned because a negative char would give an index outside kDig.
  for (unsigned char c : bytes) {
    out.push_back(kDig[c >> 4]);
    out.push_back(kDig[c & 15]);
  }
  return out;
}

// SHA-1 gives 20 bytes, so the result has 40 characters; the buffer has room for the largest
// digest EVP supports.
std::string Sha1Hex(std::string_view texto) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(texto.data(), texto.size(), md, &n, EVP_sha1(), nullptr);
  return Hex(std::string_view(reinterpret_cast<const char*>(md), n));
}

// Hex texts compared without regard to letter case (both cases are in use).
bool HexIgual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Makes the 464 refusal shared by nearly every check below. The argument is the detail shown in
// brackets, not the QR code itself.
std::string Hash(std::string_view qr) {
  return fmt::format("464|Rejeição: Código de Hash no QR-Code difere do calculado [{}]", qr);
}

}  // namespace

// Takes the parameters after "p=" and compares them with the note: first the fields both versions
// share, then those of version 2 or 3. Returns "" when all agree, else "cStat|text".
std::string ConferirQRCode(const Estado& e, const No& nfe, std::string_view chave) {
  const No* supl = nfe.Filho("infNFeSupl");
  const std::string qr = Aparado(supl != nullptr ? supl->Valor({"qrCode"}) : "");
  if (qr.empty()) return "394|Rejeição: Nota Fiscal sem a informação do QR-Code";
  const auto interrogacao = qr.find('?');
  // The search starts at the '?', so a "p=" in the path before it is not taken.
  const auto p = interrogacao == std::string::npos ? std::string::npos : qr.find("p=", interrogacao);
  if (p == std::string::npos) return Hash("parâmetro p ausente");
  // Kept whole beside the split fields, because the signature and the hash are computed over the
  // text itself, bars included.
  const std::string params = qr.substr(p + 2);
  const auto campos = Partes(params);
  const No& inf = *nfe.Filho("infNFe");
  const std::string tpEmis = inf.Valor({"ide", "tpEmis"});
  const bool offline = tpEmis == "9";
  // The count is tested first, which makes the reads of fields 0 to 2 valid.
  if (campos.size() < 3 || campos[0] != chave) return Hash("chave de acesso diverge da nota");
  if (campos[2] != inf.Valor({"ide", "tpAmb"})) return Hash("tpAmb diverge da nota");
  const std::string dhEmi = inf.Valor({"ide", "dhEmi"});
  std::string vNF = inf.Valor({"total", "ICMSTot", "vNF"});
  // vNF is compared as text below, so a note without one needs the same spelling of zero as the QR
  // code.
  if (vNF.empty()) vNF = "0.00";
  if (offline) {
    // The day is characters 8 and 9 of dhEmi: "2026-01-05T10:00:00-03:00" gives "05".
    if (campos.size() < 5 || dhEmi.size() < 10 || campos[3] != dhEmi.substr(8, 2)) return Hash("dia de emissão diverge da nota");
    if (campos[4] != vNF) return Hash("vNF diverge da nota");
  }
  if (campos[1] == "3") {
    // Version 3 has 3 fields online: key, version and tpAmb. Offline it has 8, the last being the
    // signature over all the text before the final bar.
    if (campos.size() != (offline ? 8u : 3u)) return Hash("quantidade de parâmetros da versão 3");
    // Offline, the parameters are signed with the issuer's certificate (the one that signed the note).
    if (offline && !AssinaturaV3Confere(params.substr(0, params.rfind('|')), campos.back(),
                                        nfe.Valor({"Signature", "KeyInfo", "X509Data", "X509Certificate"}))) {
      return Hash("assinatura do QR-Code versão 3");
    }
    return "";
  }
  if (campos[1] != "2") return Hash("versão do QR-Code não aceita");
  // Online the 5 fields are key, version, tpAmb, CSC identifier and hash. Offline, the day, vNF
  // and digest value come after tpAmb, making 8.
  if (campos.size() != (offline ? 8u : 5u)) return Hash("quantidade de parâmetros da versão 2");
  if (offline) {
    // The digest value as written in the signature (its base64 text), each character in hex.
    const std::string digVal = nfe.Valor({"Signature", "SignedInfo", "Reference", "DigestValue"});
    // The base64 text is not decoded first: a digest value starting with "ab" must appear as
    // "6162".
    if (digVal.empty() || !HexIgual(campos[5], Hex(digVal))) return Hash("digVal diverge da assinatura");
  }
  // Counting from the end finds the identifier in both layouts: field 3 of 5, or field 6 of 8.
  const std::string& idToken = campos[campos.size() - 2];
  const auto csc = e.CSC(inf.Valor({"emit", "CNPJ"}), idToken);
  if (!csc) return "462|Rejeição: Código Identificador do CSC no QR-Code não cadastrado na SEFAZ";
  const std::string semHash = params.substr(0, params.rfind('|'));
  // The hash covers all before the last bar with the CSC joined straight on, no bar between. For
  // "K|2|2|1|H", H must be the SHA-1 of "K|2|2|1" followed by the CSC.
  if (!HexIgual(Sha1Hex(semHash + *csc), campos.back())) return Hash("hash");
  return "";
}

}  // namespace tucano::sefazlocal
