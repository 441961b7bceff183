/*
 * Builds the QR code text and lookup address that go with a consumer note, and checks those of a
 * finished note against its fields. The configuration picks version 2, closed by a SHA-1 hash that
 * takes in the CSC, or version 3, which carries an RSA signature only in offline contingency.
 * getLinkQRCode and GerarInfNFeSupl share one builder and differ in how they report failure. The
 * offline version 2 text contains the note's DigestValue, so the note must be signed before it is
 * built. ConferirQRCode splits the parameters at the same separator and recomputes the hash or
 * verifies the signature.
 */
#include "function/qrcode.hpp"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "cache/cert_cache.hpp"
#include "config/servidores.hpp"
#include "core/logx.hpp"
#include "function/armazenamento.hpp"
#include "function/assinatura.hpp"
#include "function/certificado.hpp"
#include "function/codigos.hpp"
#include "function/openssl_erro.hpp"
#include "model/time.hpp"

namespace tucano::function {
namespace {

constexpr std::string_view kCDATAInicio = "<![CDATA[";
constexpr std::string_view kCDATAFim = "]]>";

void imprimir(std::string_view linha) { logx::Outf("{}\n", linha); }

// Writes the high nibble first, two digits for each byte: 0x5E gives "5E" or "5e". The letter case
// matters to callers, because hashes and digests are later compared as plain text.
std::string hex(const unsigned char* data, std::size_t n, bool maiusculas) {
  const char* digitos = maiusculas ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out(2 * n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digitos[data[i] >> 4];
    out[2 * i + 1] = digitos[data[i] & 0x0F];
  }
  return out;
}

// The day of month of an RFC 3339 time as written (its own offset), or the parse error.
Result<std::string> diaEmissao(std::string_view dhEmi) {
  // A successful parse guarantees that the fixed YYYY-MM-DD start is there, so the day can be cut
  // from positions 8 and 9 without a length check. Taking it from the text avoids a shift to
  // another day by conversion to UTC.
  auto t = model::ParseRFC3339(dhEmi);
  if (!t) return Fail(std::move(t.error()));
  return std::string(dhEmi.substr(8, 2));
}

// Adds "?" only when the address has none: "host/qr" becomes "host/qr?p=" and "host/qr?" becomes
// "host/qr?p=". ConferirQRCode relies on the result ending in exactly "p=".
std::string prefixo(std::string_view url) {
  std::string p(url);
  p += url.find('?') != std::string_view::npos ? "p=" : "?p=";
  return p;
}

// An empty part after the first keeps its place, so {"a", "", "b"} gives "a||b" and later
// parameters do not move. An empty first part would lose its separator, so the first one, the
// access key, must be filled.
std::string juntar(std::initializer_list<std::string_view> partes) {
  std::string out;
  for (std::string_view p : partes) {
    if (!out.empty()) out.push_back('|');
    out.append(p);
  }
  return out;
}

enum class Layout { Nenhum, V200, V300 };

// "3" ignores the credentials. "2" with just one of them still selects V200, so that qrCode200
// reports the missing one instead of the version changing silently. An empty setting needs both
// for V200 and otherwise falls to V300. Any other text follows the credentials: both give V200,
// none gives V300, and a single one gives Nenhum, which the caller turns into an error.
Layout escolherLayout(const config::NFEConfig& nfe) {
  const bool id = !nfe.IdTokenNFCe.empty();
  const bool csc = !nfe.TokenNFCe.empty();
  if (nfe.QRcode == "3") return Layout::V300;
  if (nfe.QRcode == "2") return (id || csc) ? Layout::V200 : Layout::V300;
  if (nfe.QRcode.empty()) return (id && csc) ? Layout::V200 : Layout::V300;
  if (id && csc) return Layout::V200;
  if (!id && !csc) return Layout::V300;
  return Layout::Nenhum;
}

Result<std::string> assinarSHA1(EVP_PKEY* key, std::string_view texto) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // The key size is the upper bound of the signature length; EVP_DigestSign replaces n with the
  // length really written, and only that many bytes are converted. A 2048-bit key gives 256 bytes,
  // thus 512 hex digits.
  std::string sig(static_cast<std::size_t>(EVP_PKEY_get_size(key)), '\0');
  std::size_t n = sig.size();
  const bool ok = md != nullptr && EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, key) == 1 &&
                  EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &n,
                                 reinterpret_cast<const unsigned char*>(texto.data()), texto.size()) == 1;
  // Freed before the result is examined, so success and failure both release it; a null context is
  // accepted here.
  EVP_MD_CTX_free(md);
  if (!ok) return Failf("erro ao assinar dados: {}", OpenSSLErrors("falha na assinatura RSA"));
  return hex(reinterpret_cast<const unsigned char*>(sig.data()), n, true);
}

}  // namespace

// The 20-byte digest becomes 40 upper-case digits. Building and checking both go through this
// function, so the two texts can be compared directly.
std::string Sha1Upper(std::string_view texto) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(texto.data(), texto.size(), md, &n, EVP_sha1(), nullptr);
  return hex(md, n, true);
}

// Encodes the characters of the text as they stand, without decoding base64 first: "a1" gives
// "6131". Empty input is an error, which is how an unsigned note is noticed when its offline
// version 2 code is built.
Result<std::string> StrToHex(std::string_view texto) {
  if (texto.empty()) return Fail("erro ao calcular valor hexadecimal para URL QRCODE");
  return hex(reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), false);
}

// Looks for the key in the certificate cache, then decodes the PFX directly, and only if that
// fails converts it to the legacy form and decodes again. The signature comes back as upper-case
// hex.
Result<std::string> AssinarQRCodeV3(std::string_view texto, std::string_view pfx, std::string_view senha) {
  if (pfx.empty()) return Fail("certificado não fornecido");
  if (senha.empty()) return Fail("senha do certificado não fornecida");
  // The signing pipeline has just decoded this certificate: reuse the cached key.
  if (auto cached = cache::GetCertCache().Get(pfx, senha)) return assinarSHA1(cached->PrivateKey.get(), texto);

  auto decoded = DecodificarPKCS12(pfx, senha);
  if (!decoded) {
    auto der = convertPFXToLegacy(pfx, senha);
    // The conversion's own error is dropped; the message carries the one from the first decoding
    // attempt.
    if (!der) return Failf("erro ao decodificar certificado: {}", decoded.error().Message());
    decoded = DecodificarPKCS12(*der, senha);
    if (!decoded) return Failf("erro ao decodificar certificado: {}", decoded.error().Message());
  }
  // A PKCS#12 may also hold another kind of key, such as EC, whose signature would not be the RSA
  // one this layout carries.
  if (!decoded->Key || EVP_PKEY_get_base_id(decoded->Key.get()) != EVP_PKEY_RSA) return Fail("chave privada não é RSA");
  return assinarSHA1(decoded->Key.get(), texto);
}

namespace {

// Whether a reason for an empty qrCode is one of the lines printed on standard output (the
// others are only returned by GerarInfNFeSupl).
bool impressa(const Error& e) { return e.Message().starts_with("ERRO") || e.Message().starts_with("Erro"); }

// Joins the parameters, hashes them with the CSC appended directly, without a separator, and then
// adds the hash after a "|". The CSC itself does not enter the address. The on-line form has key,
// version, tpAmb and token id; the offline form puts day, vNF and the hex digest before the token
// id.
Result<std::string> qrCode200(std::string_view chave, std::string_view versao, std::string_view dhEmi,
                              std::string_view vNF, std::string_view digVal, std::string_view tpAmb,
                              std::string_view urlQRCode, std::string_view tpEmis, const config::ConfigNfce& cfg) {
  // Leading zeros are dropped, so "000001" is written as "1"; an id made only of zeros ends up
  // empty and counts as missing.
  std::string_view idToken = cfg.NFE.IdTokenNFCe;
  while (!idToken.empty() && idToken.front() == '0') idToken.remove_prefix(1);
  const std::string& csc = cfg.NFE.TokenNFCe;
  if (idToken.empty() || csc.empty()) {
    // The leading "ERRO" is what makes impressa select this message for standard output, so
    // rewording the start of such texts changes what gets printed.
    return Fail(Error("ERRO: TokenNFCe e IdTokenNFCe são obrigatórios para QR Code versão 2"));
  }
  // The day is used only offline, yet an unreadable dhEmi also refuses the on-line form.
  auto dia = diaEmissao(dhEmi);
  if (!dia) return Fail(Error("Erro ao fazer parse da data: " + dia.error().Message()));
  const std::string pre = prefixo(urlQRCode);
  if (tpEmis == "1") {
    const std::string params = juntar({chave, versao, tpAmb, idToken});
    const std::string hash = Sha1Upper(params + csc);
    // Only this on-line text is returned already wrapped in CDATA; the offline one is returned
    // bare.
    return std::string(kCDATAInicio) + pre + params + "|" + hash + std::string(kCDATAFim);
  }
  if (tpEmis == "9") {
    auto hexDig = StrToHex(digVal);
    if (!hexDig) return Fail(Error("Erro ao converter DigVal para hex: " + hexDig.error().Message()));
    const std::string params = juntar({chave, versao, tpAmb, *dia, vNF, *hexDig, idToken});
    return pre + params + "|" + Sha1Upper(params + csc);
  }
  // Starts with neither prefix that impressa looks for, so it reaches callers of GerarInfNFeSupl
  // but is not printed.
  return Failf("tpEmis {:?} não tem QR Code (1 emissão normal, 9 contingência offline)", tpEmis);
}

// The recipient's document of the offline form: the schema's pattern takes only a CNPJ
// ([0-9A-Z]{12}[0-9]{2}, the alphanumeric one too), so a CPF or a foreign id is left out (with
// its type) as for a recipient without one.
std::string_view docDestQRCode(std::string_view docDest) {
  return FormatoCNPJValido(docDest) ? docDest : std::string_view();
}

// On-line the text is just key, version and tpAmb, unsigned, so no certificate is needed. Offline
// it has seven parameters, and the signature over exactly that joined text follows as the eighth.
Result<std::string> qrCode300(std::string_view chave, std::string_view versao, std::string_view docDest,
                              std::string_view dhEmi, std::string_view vNF, std::string_view tpAmb,
                              std::string_view urlQRCode, std::string_view tpEmis, const config::ConfigNfce& cfg) {
  if (tpEmis == "9" && cfg.NFE.Certificado.empty()) {
    return Fail(Error("ERRO: Certificado é obrigatório para QR Code versão 3 em modo de contingência"));
  }
  auto dia = diaEmissao(dhEmi);
  if (!dia) return Fail(Error("Erro ao fazer parse da data: " + dia.error().Message()));
  const std::string pre = prefixo(urlQRCode);
  if (tpEmis == "1") return pre + juntar({chave, versao, tpAmb});
  if (tpEmis == "9") {
    docDest = docDestQRCode(docDest);
    // Type and document are filled or empty together. Without a CNPJ the parameters end in
    // "|10.00||" for a vNF of 10.00, and the signature still lands in eighth place.
    const std::string_view tpIdDest = docDest.empty() ? "" : "1";
    const std::string params = juntar({chave, versao, tpAmb, *dia, vNF, tpIdDest, docDest});
    auto assinatura = AssinarQRCodeV3(params, cfg.NFE.Certificado, cfg.NFE.SenhaCertificado);
    if (!assinatura) return Fail(Error("Erro ao assinar QR Code v3: " + assinatura.error().Message()));
    return pre + params + "|" + *assinatura;
  }
  return Failf("tpEmis {:?} não tem QR Code (1 emissão normal, 9 contingência offline)", tpEmis);
}

// The supplement, why qrCode or urlChave stays empty, and the line getLinkQRCode prints for
// it (empty: none).
struct Suplemento {
  model::InfNFeSupl supl;
  // May be set while supl is partly filled, for example with urlChave present and qrCode empty.
  std::optional<Error> falha;
  std::string linha;
};

// Gathers the fields from the note, finds the addresses for the configuration, and hands both to
// the builder of the chosen layout. It prints nothing itself: the two public callers decide what
// to do with falha and linha.
Suplemento montarSuplemento(const model::InfNFe& infNFe, const model::SignatureType& assinatura,
                            const config::ConfigNfce& cfg) {
  if (!IsFieldSet(infNFe.Ide)) return {{}, Error("a nota não possui o grupo <ide>"), ""};
  const model::Ide& ide = *infNFe.Ide;

  std::string_view chave = infNFe.Id;
  // An Id that is only "NFe" leaves an empty key, which the required-parameter check below
  // refuses.
  if (chave.size() > 2 && chave.starts_with("NFe")) chave.remove_prefix(3);
  std::string_view docDest;
  if (IsFieldSet(infNFe.Dest)) docDest = !infNFe.Dest->CNPJ.empty() ? infNFe.Dest->CNPJ : infNFe.Dest->CPF;
  // Stands in when the note has no total; ConferirQRCode uses the same default, and the two must
  // agree or a valid code would be reported as divergent.
  std::string_view vNF = "0.00";
  if (infNFe.Total && infNFe.Total->ICMSTot && !infNFe.Total->ICMSTot->VNF.empty()) {
    vNF = infNFe.Total->ICMSTot->VNF;
  }
  std::string_view digest;
  if (assinatura.SignedInfo && assinatura.SignedInfo->Reference) digest = assinatura.SignedInfo->Reference->DigestValue;

  config::QRCodeURLs urls = config::GetUrlQrCode(cfg);
  // A failed lookup counts as a missing address; its text says why ("erro: UF 'XX' não
  // encontrada ...").
  std::string consulta;
  if (config::EhErroServidor(urls.QRCode) || config::EhErroServidor(urls.Chave)) {
    consulta = config::EhErroServidor(urls.QRCode) ? urls.QRCode : urls.Chave;
    // One failed lookup discards both addresses, because the error text returned in place of an
    // address must not end up in the note.
    urls = {};
  }
  if (chave.empty() || ide.DhEmi.empty() || ide.TpAmb.empty() || urls.QRCode.empty()) {
    std::string linha = "Erro: Parâmetros obrigatórios faltando";
    // The returned error adds the lookup's explanation, while the printed line stays the short
    // fixed text.
    Error falha(consulta.empty() ? linha : linha + " (URL de consulta do QR Code: " + consulta + ")");
    return {{}, std::move(falha), std::move(linha)};
  }

  Suplemento s;
  s.supl.UrlChave = urls.Chave;
  // Only a placeholder: each case of the switch replaces it.
  Result<std::string> qr = Fail("");
  switch (escolherLayout(cfg.NFE)) {
    case Layout::V200:
      qr = qrCode200(chave, "2", ide.DhEmi, vNF, digest, ide.TpAmb, urls.QRCode, ide.TpEmis, cfg);
      break;
    case Layout::V300:
      qr = qrCode300(chave, "3", docDest, ide.DhEmi, vNF, ide.TpAmb, urls.QRCode, ide.TpEmis, cfg);
      break;
    case Layout::Nenhum:
      qr = Failf("QRcode {:?} desconhecido com só um de IdTokenNFCe e TokenNFCe preenchido", cfg.NFE.QRcode);
      break;
  }
  if (qr) {
    s.supl.QrCode = std::move(*qr);
  } else {
    if (impressa(qr.error())) s.linha = qr.error().Message();
    s.falha = std::move(qr.error());
  }
  // An earlier QR code failure takes precedence over a missing urlChave. When only the address is
  // missing, the built qrCode stays in supl, so getLinkQRCode still returns it while
  // GerarInfNFeSupl refuses.
  if (!s.falha && s.supl.UrlChave.empty()) s.falha = Error("URL de consulta por chave de acesso não encontrada");
  return s;
}

}  // namespace

// Turns every failure into an empty string. An unexpected tpEmis is not even printed, so callers
// must test for emptiness.
std::string TrataLinkQRCode200(std::string_view chave, std::string_view versao, std::string_view dhEmi,
                               std::string_view vNF, std::string_view digVal, std::string_view tpAmb,
                               std::string_view urlQRCode, std::string_view tpEmis, const config::ConfigNfce& cfg) {
  auto qr = qrCode200(chave, versao, dhEmi, vNF, digVal, tpAmb, urlQRCode, tpEmis, cfg);
  if (qr) return std::move(*qr);
  if (impressa(qr.error())) imprimir(qr.error().Message());
  return "";
}

// Reports failures in the same way as TrataLinkQRCode200, with the signing errors of the offline
// form among the printed ones.
std::string TrataLinkQRCode300(std::string_view chave, std::string_view versao, std::string_view docDest,
                               std::string_view dhEmi, std::string_view vNF, std::string_view tpAmb,
                               std::string_view urlQRCode, std::string_view tpEmis, const config::ConfigNfce& cfg) {
  auto qr = qrCode300(chave, versao, docDest, dhEmi, vNF, tpAmb, urlQRCode, tpEmis, cfg);
  if (qr) return std::move(*qr);
  if (impressa(qr.error())) imprimir(qr.error().Message());
  return "";
}

// Returns whatever could be built, so a failure may show only as an empty qrCode or urlChave; null
// arguments give an empty supplement and a printed line.
model::InfNFeSupl getLinkQRCode(const model::InfNFe* infNFe, const model::SignatureType* assinatura,
                                const config::ConfigNfce& cfg) {
  if (infNFe == nullptr || assinatura == nullptr) {
    imprimir("Erro: parâmetro nulo detectado");
    return {};
  }
  Suplemento s = montarSuplemento(*infNFe, *assinatura, cfg);
  if (!s.linha.empty()) imprimir(s.linha);
  return std::move(s.supl);
}

// Any failure discards the whole supplement, partial or not; on success both qrCode and urlChave
// are filled.
Result<model::InfNFeSupl> GerarInfNFeSupl(const model::InfNFe& infNFe, const model::SignatureType& assinatura,
                                          const config::ConfigNfce& cfg) {
  Suplemento s = montarSuplemento(infNFe, assinatura, cfg);
  if (s.falha) return Fail(std::move(*s.falha));
  return std::move(s.supl);
}

// Wraps the value of each qrCode element in CDATA when it is plain text. A value that already
// starts with "<", as a wrapped one does, is skipped, so running this twice changes nothing more.
// Empty and unclosed elements are left alone too.
std::string AdicionarCDATAQRCode(std::string_view xml) {
  constexpr std::string_view kAbre = "<qrCode>";
  constexpr std::string_view kFecha = "</qrCode>";
  std::string out;
  out.reserve(xml.size() + 32);
  // End of the input already written to out; skipped elements are simply carried along by the next
  // append or by the final one.
  std::size_t copiado = 0;
  for (std::size_t at = xml.find(kAbre); at != std::string_view::npos; at = xml.find(kAbre, at + 1)) {
    const std::size_t ini = at + kAbre.size();
    const std::size_t lt = xml.find('<', ini);
    // The first "<" after the opening tag must be the closing tag itself; if it directly follows
    // the opening tag, the value is empty or begins with markup.
    if (lt == std::string_view::npos || lt == ini || xml.compare(lt, kFecha.size(), kFecha) != 0) continue;
    out.append(xml.substr(copiado, ini - copiado));
    out.append(kCDATAInicio).append(xml.substr(ini, lt - ini)).append(kCDATAFim);
    copiado = lt;
    at = lt;
  }
  out.append(xml.substr(copiado));
  return out;
}

// First restores the escaped markers, then passes the result to AdicionarCDATAQRCode, so values
// that were never wrapped come out in CDATA as well.
std::string TratarCDATA(std::string_view xml) {
  // The serializer escapes the markers of a value wrapped before serialising:
  // <qrCode>&lt;![CDATA[...]]&gt;</qrCode>. Only those markers are restored; escaped text
  // elsewhere in the document is left as it is.
  constexpr std::string_view kAbreEsc = "<qrCode>&lt;![CDATA[";
  constexpr std::string_view kFechaEsc = "]]&gt;</qrCode>";
  std::string out;
  out.reserve(xml.size());
  std::size_t copiado = 0;
  for (std::size_t at = xml.find(kAbreEsc); at != std::string_view::npos; at = xml.find(kAbreEsc, copiado)) {
    const std::size_t fim = xml.find("</qrCode>", at);
    // An unclosed element ends the search, and the rest of the text is copied unchanged.
    if (fim == std::string_view::npos) break;
    // Where the escaped end marker has to begin: the closing tag has 9 characters and kFechaEsc
    // 15. For the value "abc" with at = 0, the value starts at 20, fim is 29 and fimEsc is 23,
    // which leaves exactly three characters.
    const std::size_t fimEsc = fim + 9 - kFechaEsc.size();
    // Without the escaped end marker the element is copied as it is up to its closing tag and the
    // search resumes there. The position test also keeps the value's length from going below zero.
    if (fimEsc < at + kAbreEsc.size() || xml.compare(fimEsc, kFechaEsc.size(), kFechaEsc) != 0) {
      out.append(xml.substr(copiado, fim - copiado));
      copiado = fim;
      continue;
    }
    out.append(xml.substr(copiado, at - copiado));
    out.append("<qrCode>").append(kCDATAInicio);
    out.append(xml.substr(at + kAbreEsc.size(), fimEsc - at - kAbreEsc.size()));
    out.append(kCDATAFim).append("</qrCode>");
    copiado = fim + 9;
  }
  out.append(xml.substr(copiado));
  return AdicionarCDATAQRCode(out);
}

namespace {

constexpr std::string_view kSemQRCode = "Rejeição: Nota Fiscal sem a informação do QR-Code";
constexpr std::string_view kEnderecoQRCode = "Rejeição: Endereço do site da UF da Consulta via QRCode diverge do previsto";
constexpr std::string_view kEnderecoChave =
    "Rejeição: Endereço do site da UF da Consulta por chave de acesso diverge do previsto";
constexpr std::string_view kHashQRCode = "Rejeição: Código de Hash no QR-Code difere do calculado";
constexpr std::string_view kAssinaturaQRCode = "Rejeição: Valor da assinatura do QR-Code difere do valor calculado";

// An address without its scheme, in lower case: the authorities accept either scheme.
std::string semEsquema(std::string_view url) {
  for (std::string_view esquema : {"https://", "http://"}) {
    if (url.size() >= esquema.size() && std::equal(esquema.begin(), esquema.end(), url.begin(), [](char a, char b) {
          return a == std::tolower(static_cast<unsigned char>(b));
        })) {
      url.remove_prefix(esquema.size());
      break;
    }
  }
  std::string s(url);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Keeps empty parts, so "a||b|" gives "a", "", "b" and "". The positions therefore match those
// written by juntar, and the result has at least one element even for an empty text.
std::vector<std::string> separar(std::string_view texto) {
  std::vector<std::string> partes;
  for (std::size_t ini = 0;;) {
    const std::size_t fim = texto.find('|', ini);
    partes.emplace_back(texto.substr(ini, fim == std::string_view::npos ? std::string_view::npos : fim - ini));
    if (fim == std::string_view::npos) return partes;
    ini = fim + 1;
  }
}

// The bytes of a hex text (either letter case); nullopt for anything else.
std::optional<std::string> deHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  // Gives -1 for a character that is not a hex digit, tested before the two halves are combined;
  // "4F" becomes 4 * 16 + 15 = 79.
  auto nibble = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int a = nibble(hex[i]), b = nibble(hex[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out.push_back(static_cast<char>(a * 16 + b));
  }
  return out;
}

// Why the offline version 3 signature `assinatura` (hex) is not the RSA-SHA1 of `assinado` made
// with the key of the certificate that signed the note; nullopt when it is.
std::optional<std::string> assinaturaV3Recusada(const model::NFe& nfe, std::string_view assinado,
                                                std::string_view assinatura) {
  if (!nfe.Signature) return "a nota não tem o elemento Signature com o certificado que confere a assinatura do QR Code";
  auto bytes = deHex(assinatura);
  if (!bytes) return "a assinatura do QR Code (8º parâmetro) não é um texto hexadecimal";
  // Two levels of answer: an error means the check could not be carried out, while false means it
  // was and the signature does not match. Each gets its own explanation.
  auto confere = VerificarComCertificado(*nfe.Signature, assinado, *bytes);
  if (!confere) {
    return "a assinatura do QR Code não pôde ser conferida com o certificado da assinatura da nota: " +
           confere.error().Message();
  }
  if (*confere) return std::nullopt;
  return fmt::format("a assinatura do QR Code não confere com os parâmetros {:?} e a chave do certificado que "
                     "assinou a nota (X509Certificate)",
                     assinado);
}

// Holds references only, so the findings list and the split parameters must outlive it; add writes
// straight into the caller's list.
struct ConferenciaQR {
  std::vector<Rejeicao>& achados;
  const std::vector<std::string>& p;

  void add(std::string_view cStat, std::string_view xMotivo, std::string detalhe) {
    achados.push_back(Rejeicao{std::string(cStat), std::string(xMotivo), std::move(detalhe)});
  }
  // The i-th parameter (0-based) must be present, and equal `esperado` when that is given.
  bool param(std::size_t i, std::string_view nome, std::optional<std::string_view> esperado = std::nullopt) {
    // Absent and empty count the same, so a parameter that may legitimately be empty cannot be
    // checked here. The false result lets a caller stop when later steps depend on the value.
    if (i >= p.size() || p[i].empty()) {
      add("396", fmt::format("Rejeição: Parâmetro do QR-Code inexistente: [Param: {}]", nome),
          fmt::format("o {}º parâmetro do QR Code ({}) não foi informado", i + 1, nome));
      return false;
    }
    if (esperado && p[i] != *esperado) {
      add("397", fmt::format("Rejeição: Parâmetro do QR-Code divergente da Nota Fiscal: [Param: {}]", nome),
          fmt::format("{} no QR Code é \"{}\"; na nota é \"{}\"", nome, p[i], *esperado));
      return false;
    }
    return true;
  }
};

}  // namespace

// Collects as many findings as possible and returns early only where the remaining parameters
// cannot be located or interpreted. An empty list means nothing was found, which is also the
// answer for a note without ide or with a model other than 65.
std::vector<Rejeicao> ConferirQRCode(const model::NFe& nfe, const config::ConfigNfce& cfg) {
  std::vector<Rejeicao> achados;
  if (!nfe.InfNFe || !nfe.InfNFe->Ide || nfe.InfNFe->Ide->Mod != "65") return achados;
  const model::InfNFe& inf = *nfe.InfNFe;
  const model::Ide& ide = *inf.Ide;
  std::string_view qr = nfe.InfNFeSupl ? std::string_view(nfe.InfNFeSupl->QrCode) : "";
  // The stored text may still carry the wrapper that qrCode200 adds; the markers are not part of
  // the address or of the hashed parameters.
  if (qr.starts_with(kCDATAInicio) && qr.ends_with(kCDATAFim)) {
    qr = qr.substr(kCDATAInicio.size(), qr.size() - kCDATAInicio.size() - kCDATAFim.size());
  }
  if (qr.empty()) {
    achados.push_back(Rejeicao{"394", std::string(kSemQRCode), "infNFeSupl/qrCode ausente"});
    return achados;
  }

  // The expected addresses come from the note's own cUF and tpAmb, whereas the builder takes them
  // from the configuration.
  const config::QRCodeURLs urls = config::GetQRCodeURLs(SiglaUF(ide.CUF), ide.TpAmb);
  const std::size_t p = qr.find("p=");
  // Everything before "p=", including the "?". It is compared with the output of prefixo minus its
  // last two characters, so "host/qr?" meets "host/qr?".
  const std::string_view endereco = qr.substr(0, p == std::string_view::npos ? qr.size() : p);
  if (config::EhErroServidor(urls.QRCode)) {
    achados.push_back(Rejeicao{"395", std::string(kEnderecoQRCode),
                               fmt::format("cUF {:?} e tpAmb {:?} não têm endereço de consulta previsto ({})", ide.CUF,
                                           ide.TpAmb, urls.QRCode)});
  } else if (const std::string previsto = prefixo(urls.QRCode);
             semEsquema(endereco) != semEsquema(std::string_view(previsto).substr(0, previsto.size() - 2))) {
    achados.push_back(Rejeicao{"395", std::string(kEnderecoQRCode),
                               fmt::format("o QR Code aponta para {:?}; o endereço previsto é {:?}", endereco,
                                           previsto)});
  }
  // The supplement is known to exist here, since a missing one would have left qr empty and
  // returned above.
  const std::string_view urlChave = nfe.InfNFeSupl->UrlChave;
  if (!config::EhErroServidor(urls.Chave) && semEsquema(urlChave) != semEsquema(urls.Chave)) {
    achados.push_back(Rejeicao{"878", std::string(kEnderecoChave),
                               fmt::format("urlChave é {:?}; o endereço previsto é {:?}", urlChave, urls.Chave)});
  }
  // Tested after both addresses, so a code without parameters still gets its address findings.
  if (p == std::string_view::npos) {
    achados.push_back(Rejeicao{"396", "Rejeição: Parâmetro do QR-Code inexistente: [Param: p]",
                               "o QR Code não tem o parâmetro p="});
    return achados;
  }

  // Kept whole beside the split parts, because hash and signature cover the text exactly as
  // written.
  const std::string params(qr.substr(p + 2));
  const std::vector<std::string> partes = separar(params);
  ConferenciaQR c{achados, partes};
  std::string_view chave = inf.Id;
  if (chave.starts_with("NFe")) chave.remove_prefix(3);
  // A wrong key is recorded and the checks go on; the version just below decides what the later
  // positions mean, so without it they stop.
  c.param(0, "chAcesso", chave);
  if (!c.param(1, "nVersao")) return achados;
  const std::string& versao = partes[1];
  if (versao != "2" && versao != "3") {
    c.add("398", fmt::format("Rejeição: Parâmetro Versão informada no QR-Code diverge do previsto [Param: {}].", versao),
          fmt::format("versão {:?} do QR Code; as previstas são 2 e 3", versao));
    return achados;
  }
  c.param(2, "tpAmb", ide.TpAmb);
  const bool offline = ide.TpEmis == "9";
  std::string_view vNF = "0.00";
  if (inf.Total && inf.Total->ICMSTot && !inf.Total->ICMSTot->VNF.empty()) vNF = inf.Total->ICMSTot->VNF;
  if (offline) {
    // A dhEmi too short to hold a day gives "", which no filled parameter equals, so the day is
    // reported as divergent instead of substr throwing.
    const std::string dia = ide.DhEmi.size() >= 10 ? ide.DhEmi.substr(8, 2) : "";
    c.param(3, "dia", dia);
    c.param(4, "vNF", vNF);
  }
  if (versao == "3") {
    if (!offline) {
      // Counts parts instead of looking for text, so even a trailing "|" with nothing after it is
      // reported.
      if (partes.size() > 3) {
        c.add("445", "Rejeição: Parâmetro assinatura não deve ser informado no qrCode",
              "uma NFC-e on-line tem só chave, versão e tpAmb no QR Code versão 3");
      }
      return achados;
    }
    std::string_view doc;
    if (inf.Dest) doc = docDestQRCode(!inf.Dest->CNPJ.empty() ? inf.Dest->CNPJ : inf.Dest->CPF);
    const std::string_view tpIdDest = doc.empty() ? "" : "1";
    // The two fields are compared as a pair because both may be empty, which param would refuse. A
    // note without a CNPJ expects "|"; a code with fewer than seven parts gives "", which never
    // matches.
    const std::string recebido = partes.size() > 6 ? partes[5] + "|" + partes[6] : "";
    if (recebido != std::string(tpIdDest) + "|" + std::string(doc)) {
      c.add("397", "Rejeição: Parâmetro do QR-Code divergente da Nota Fiscal (idDest)",
            fmt::format("consumidor no QR Code {:?}; na nota {:?}", recebido,
                        std::string(tpIdDest) + "|" + std::string(doc)));
    }
    if (partes.size() < 8 || partes[7].empty()) {
      c.add("474", "Rejeição: Parâmetro assinatura deve ser informado no qrCode",
            "uma NFC-e em contingência offline leva a assinatura no 8º parâmetro do QR Code versão 3");
      return achados;
    }
    // The signature covers the seven parameters before it, as written in the QR code.
    std::size_t tamanho = 6;  // the separators
    // With a 44-character key, version and tpAmb of one each, a two-digit day, vNF "10.00" and no
    // recipient, the sum is 53 + 6 = 59, ending just before the separator that precedes the
    // signature.
    for (std::size_t i = 0; i < 7; ++i) tamanho += partes[i].size();
    if (auto motivo = assinaturaV3Recusada(nfe, std::string_view(params).substr(0, tamanho), partes[7])) {
      c.add("583", kAssinaturaQRCode, std::move(*motivo));
    }
    return achados;
  }

  // Version 2: ... | cIdToken | hash, the hash over the parameters followed by the CSC.
  std::string digest;
  if (nfe.Signature && nfe.Signature->SignedInfo && nfe.Signature->SignedInfo->Reference) {
    digest = nfe.Signature->SignedInfo->Reference->DigestValue;
  }
  if (offline) {
    auto digVal = StrToHex(digest);
    // Without a DigestValue in the note the expected text is "?", which hex digits cannot equal,
    // so a digest in the code is reported as divergent.
    c.param(5, "digVal", digVal ? std::string_view(*digVal) : std::string_view("?"));
  }
  // On-line the id follows key, version and tpAmb; offline day, vNF and digest come between. The
  // hash is the next parameter in both.
  const std::size_t iToken = offline ? 6 : 3;
  if (!c.param(iToken, "cIdToken") || !c.param(iToken + 1, "cHashQRCode")) return achados;
  std::string_view idToken = cfg.NFE.IdTokenNFCe;
  while (!idToken.empty() && idToken.front() == '0') idToken.remove_prefix(1);
  std::string_view idQR = partes[iToken];
  while (!idQR.empty() && idQR.front() == '0') idQR.remove_prefix(1);
  // The hash can be recomputed only with the CSC that belongs to the id in the code. For another
  // id, or without a configured CSC, it stays unchecked and no finding is added. Zeros are
  // stripped on both sides, so "000001" matches "1".
  if (!cfg.NFE.TokenNFCe.empty() && !idToken.empty() && idQR == idToken) {
    // Cuts at the last separator, leaving the parameters as they stood before qrCode200 appended
    // the hash; an id written with zeros keeps them here.
    const std::string semHash = params.substr(0, params.rfind('|'));
    const std::string esperado = Sha1Upper(semHash + cfg.NFE.TokenNFCe);
    if (partes[iToken + 1] != esperado) {
      c.add("464", kHashQRCode,
            fmt::format("o hash do QR Code é {}; com o CSC configurado (IdTokenNFCe {}) o calculado é {}",
                        partes[iToken + 1], idToken, esperado));
    }
  }
  return achados;
}

}  // namespace tucano::function
