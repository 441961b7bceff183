/*
 * Tests the text of the NFC-e QR code in layouts 2 and 3, the XML handling around it and the check
 * of its signature. Notes and configuration are built in memory by Nota, Assinatura and Cfg, and
 * Gerar runs getLinkQRCode while capturing what it prints, because that function reports problems
 * on stdout and leaves QrCode empty. Expected hashes and signatures come from Python and the
 * openssl command line, so the code is not compared with itself. GerarInfNFeSupl is tested on the
 * same kinds of problem, which it returns as errors. The last tests cover ConferirQRCode on a
 * fully signed note and the CDATA wrapping of the finished XML.
 */
#include "function/qrcode.hpp"

#include <gtest/gtest.h>

#include "config/servidores.hpp"
#include "model/xml.hpp"
#include "services/assinar_xml.hpp"
#include "support/notas.hpp"
#include "support/texto.hpp"
#include "support/test_certs.hpp"

namespace tucano::function {
namespace {

using testing::Executar;
using testing::TestCerts;

// The tpEmis digit inside this key is 1 and stays so in the notes made with Nota("9"); the
// expected links repeat the Id's digits as they are.
const std::string kChave = "41240312345678000195650010000001231123456789";
// A recognisable text, so that the tests can search the captured output for it and fail if it was
// printed.
const std::string kCSC = "CSC-SECRETO-0123456789";
const std::string kDigest = "93Sc3gkdlorWe76mRaF4TN2FnEY=";

// Independent SHA-1 (upper-case hex) computed by Python's hashlib.
std::string Sha1Python(const std::string& s) {
  // The text goes to the shell in single quotes, which keeps its bars from acting as pipes, so it
  // must not contain a single quote. Printing without a line end leaves just the 40 hex digits to
  // compare.
  auto r = Executar("python3 -c 'import hashlib,sys; print(hashlib.sha1(sys.argv[1].encode()).hexdigest().upper(), "
                    "end=\"\")' '" + s + "'");
  EXPECT_EQ(r.Status, 0);
  return r.Texto;
}

// RSA-SHA1 of s with the A1 key by the openssl CLI, upper-case hex; and whether the hex
// signature `hex` of s verifies against the public key of the A1 certificate.
std::string AssinaturaOpenSSL(const std::string& s) {
  const auto& c = TestCerts::Get();
  // printf '%s' adds no newline, which would otherwise be signed too. The -v of od matters as
  // well: without it repeated output lines are shortened to an asterisk and the hex would be
  // incomplete.
  auto r = Executar("printf '%s' '" + s + "' | openssl dgst -sha1 -sign " + c.Path("a1.key").string() +
                    " | od -An -v -tx1 | tr -d ' \\n' | tr a-f A-F");
  EXPECT_EQ(r.Status, 0);
  return r.Texto;
}
bool VerificaComCertificado(const std::string& s, const std::string& hex) {
  const auto& c = TestCerts::Get();
  const std::string dir = c.Dir().string();
  // The steps are chained with &&, so hex that Python cannot parse ends the chain with a failure
  // status and the function returns false. Each call writes a1.pub and qr.sig again in the shared
  // certificate directory.
  auto r = Executar("cd " + dir + " && openssl x509 -in a1.pem -pubkey -noout > a1.pub && printf '%s' '" + hex +
                    "' | python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.stdin.read()))' > qr.sig"
                    " && printf '%s' '" + s + "' | openssl dgst -sha1 -verify a1.pub -signature qr.sig");
  return r.Status == 0 && r.Texto.find("Verified OK") != std::string::npos;
}

config::ConfigNfce Cfg() {
  config::ConfigNfce c;
  // UF and Ambiente select the consultation addresses and must match the arguments in UrlQR().
  // QRcode is not set here; with both token fields filled the default leads to layout 2.
  c.NFE.UF = "PR";
  c.NFE.Ambiente = "2";
  c.NFE.TokenNFCe = kCSC;
  c.NFE.IdTokenNFCe = "000001";
  c.NFE.Certificado = TestCerts::Get().Bytes("a1.pfx");
  c.NFE.SenhaCertificado = TestCerts::Get().Senha();
  return c;
}

model::InfNFe Nota(const std::string& tpEmis) {
  model::InfNFe n;
  n.Id = "NFe" + kChave;
  n.Ide.emplace();
  // Late evening at -03:00 is already 6 March in UTC. The links expect day 05, so the day has to
  // be taken in the note's own offset.
  n.Ide->DhEmi = "2024-03-05T23:30:00-03:00";
  n.Ide->TpAmb = "2";
  n.Ide->TpEmis = tpEmis;
  n.Total.emplace().ICMSTot.emplace().VNF = "15.00";
  return n;
}

model::SignatureType Assinatura() {
  model::SignatureType s;
  // The digest is the one part of the signature that layout 2 puts into an offline link, so
  // nothing else is filled in.
  s.SignedInfo.emplace().Reference.emplace().DigestValue = kDigest;
  return s;
}

std::string UrlQR() { return config::GetQRCodeURLs("PR", "2").QRCode; }

struct Resultado {
  model::InfNFeSupl supl;
  std::string saida;
};
// Takes pointers so that the null cases can be passed through as well. gtest allows one stdout
// capture at a time, so this must not be called while another is open.
Resultado Gerar(const model::InfNFe* n, const model::SignatureType* s, const config::ConfigNfce& c) {
  ::testing::internal::CaptureStdout();
  // The call happens while the member is being initialised, inside the capture; the text can be
  // fetched only after it, and fetching it ends the capture.
  Resultado r{getLinkQRCode(n, s, c), {}};
  r.saida = ::testing::internal::GetCapturedStdout();
  return r;
}

// The two helpers differ in case: the hash is upper-case, the hex text lower-case. "AB=+/" gives
// 41 42 3d 2b 2f, one pair for each character, while an empty text is an error and not an empty
// result. A recipient that is present but blank still counts as set.
TEST(QRCode, HashAndHexHelpers) {
  EXPECT_EQ(Sha1Upper("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  auto h = StrToHex("AB=+/");
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(*h, "41423d2b2f");
  auto vazio = StrToHex("");
  ASSERT_FALSE(vazio.has_value());
  EXPECT_EQ(vazio.error().Message(), "erro ao calcular valor hexadecimal para URL QRCODE");
  EXPECT_TRUE(IsFieldSet(std::optional<model::Dest>(model::Dest{})));
  EXPECT_FALSE(IsFieldSet(std::optional<model::Dest>()));
}

TEST(QRCode, Version200ValuesMatchAnIndependentHash) {
  const auto cfg = Cfg();
  auto sig = Assinatura();

  auto nota = Nota("1");
  auto online = Gerar(&nota, &sig, cfg);
  // Key, layout 2, environment 2 and the token id, where "000001" is written as 1 without its
  // leading zeros.
  const std::string pOn = kChave + "|2|2|1";
  // The CSC is appended to the parameters for the hash with no bar between them, and appears in
  // the link only through that hash. The online link comes wrapped in CDATA, the offline one below
  // does not.
  EXPECT_EQ(online.supl.QrCode, "<![CDATA[" + UrlQR() + "?p=" + pOn + "|" + Sha1Python(pOn + kCSC) + "]]>");
  EXPECT_EQ(online.supl.UrlChave, config::GetQRCodeURLs("PR", "2").Chave);
  EXPECT_EQ(online.saida, "");

  auto off = Nota("9");
  auto offline = Gerar(&off, &sig, cfg);
  std::string digHex;
  // Takes the digest as text and does not decode its base64: the leading "93" becomes 3933, and
  // the 28 characters make 56 hex digits.
  for (unsigned char c : kDigest) digHex += fmt::format("{:02x}", c);
  // The offline form inserts the day of emission, vNF and the digest between the environment and
  // the token id.
  const std::string pOff = kChave + "|2|2|05|15.00|" + digHex + "|1";
  EXPECT_EQ(offline.supl.QrCode, UrlQR() + "?p=" + pOff + "|" + Sha1Python(pOff + kCSC));
  EXPECT_EQ(offline.saida.find(kCSC), std::string::npos);
}

TEST(QRCode, Version300ValuesAndTheOfflineSignature) {
  auto cfg = Cfg();
  cfg.NFE.QRcode = "3";
  auto sig = Assinatura();

  auto nota = Nota("1");
  // Online, layout 3 ends after the environment: no token id and no hash.
  EXPECT_EQ(Gerar(&nota, &sig, cfg).supl.QrCode, UrlQR() + "?p=" + kChave + "|3|2");

  auto off = Nota("9");
  off.Dest.emplace().CNPJ = "12345678000195";
  // The 1 before the CNPJ is the type of the recipient's document. This text is what gets signed;
  // the bar that joins the signature to it is not part of it.
  const std::string params = kChave + "|3|2|05|15.00|1|12345678000195";
  auto r = Gerar(&off, &sig, cfg);
  const std::string want = UrlQR() + "?p=" + params + "|";
  ASSERT_TRUE(r.supl.QrCode.starts_with(want)) << r.supl.QrCode << r.saida;
  const std::string hex = r.supl.QrCode.substr(want.size());
  // 512 hex digits are 256 bytes, the size of a signature by a 2048-bit RSA key.
  EXPECT_EQ(hex.size(), 512u);
  // Equality with the command line's result can be asked for because this RSA signature scheme is
  // deterministic: the same key and text give the same bytes.
  EXPECT_EQ(hex, AssinaturaOpenSSL(params));
  EXPECT_TRUE(VerificaComCertificado(params, hex));

  // No recipient and no totals leave both recipient fields empty and vNF 0.00.
  off.Dest.reset();
  off.Total.reset();
  // The last of the three bars is the one before the signature; the first two belong to the empty
  // type and document.
  const std::string semDest = kChave + "|3|2|05|0.00|||";
  auto r2 = Gerar(&off, &sig, cfg);
  ASSERT_NE(r2.supl.QrCode.find(semDest), std::string::npos) << r2.supl.QrCode;
  // Drops that last bar to get back the signed text, and takes the signature as the final 512
  // characters of the link.
  EXPECT_TRUE(VerificaComCertificado(semDest.substr(0, semDest.size() - 1), r2.supl.QrCode.substr(
                                                                                 r2.supl.QrCode.size() - 512)));
}

// An explicit 3 wins even with both tokens filled. Without any token the layout is 3, even when 2
// is asked for. An empty QRcode needs both tokens for layout 2 and otherwise falls to 3, while an
// unknown value with just one token gives no link at all.
TEST(QRCode, LayoutChoice) {
  struct Case {
    const char *qrcode, *id, *csc;
    // A wanted "2" names the layout chosen, not a success: with the CSC missing the choice is
    // still 2, and the result is an error message.
    const char* want;  // "2", "3" or "" (no qrCode)
  } cases[] = {
      {"3", "1", "x", "3"}, {"2", "1", "", "2"},  {"2", "", "", "3"},  {"", "1", "x", "2"}, {"", "1", "", "3"},
      {"", "", "", "3"},    {"X", "1", "x", "2"}, {"X", "", "", "3"}, {"X", "1", "", ""},  {"X", "", "x", ""},
  };
  auto nota = Nota("1");
  auto sig = Assinatura();
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("QRcode={} id={} csc={}", c.qrcode, c.id, c.csc));
    auto cfg = Cfg();
    cfg.NFE.QRcode = c.qrcode;
    cfg.NFE.IdTokenNFCe = c.id;
    cfg.NFE.TokenNFCe = c.csc;
    auto r = Gerar(&nota, &sig, cfg);
    // Made a std::string so that the comparisons below look at the text and not at pointers.
    const std::string want = c.want;
    if (want == "3") {
      EXPECT_EQ(r.supl.QrCode, UrlQR() + "?p=" + kChave + "|3|2");
    }
    if (want == "2" && !std::string(c.csc).empty()) {
      EXPECT_TRUE(r.supl.QrCode.starts_with("<![CDATA["));
    }
    if (want == "2" && std::string(c.csc).empty()) {
      EXPECT_EQ(r.supl.QrCode, "");
      EXPECT_EQ(r.saida, "ERRO: TokenNFCe e IdTokenNFCe são obrigatórios para QR Code versão 2\n");
    }
    // This outcome is silent here; GerarInfNFeSupl is what gives a reason for it.
    if (want.empty()) {
      EXPECT_EQ(r.supl.QrCode, "");
      EXPECT_EQ(r.saida, "");
    }
    // The consultation address does not depend on the layout, so it is filled even when no link
    // could be made.
    EXPECT_FALSE(r.supl.UrlChave.empty());
  }
}

TEST(QRCode, ProblemsArePrintedAndLeaveQrCodeEmpty) {
  auto sig = Assinatura();
  struct Case {
    const char* name;
    std::function<void(model::InfNFe&, config::ConfigNfce&)> mudar;
    std::string saida;
    // Tells whether the address is expected despite the problem. It is missing in the rows where a
    // required parameter is absent, since those stop before it is set.
    bool urlChave;
  } cases[] = {
      {"id token zero", [](auto&, auto& c) { c.NFE.IdTokenNFCe = "000000"; },
       "ERRO: TokenNFCe e IdTokenNFCe são obrigatórios para QR Code versão 2\n", true},
      {"no offset v2", [](auto& n, auto&) { n.Ide->DhEmi = "2024-03-05T23:30:00"; },
       "Erro ao fazer parse da data: ", true},
      {"no offset v3", [](auto& n, auto& c) { n.Ide->DhEmi = "2024-03-05T23:30:00"; c.NFE.QRcode = "3"; },
       "Erro ao fazer parse da data: ", true},
      {"other tpEmis", [](auto& n, auto&) { n.Ide->TpEmis = "2"; }, "", true},
      {"v3 offline without certificate",
       [](auto& n, auto& c) { n.Ide->TpEmis = "9"; c.NFE.QRcode = "3"; c.NFE.Certificado.clear(); },
       "ERRO: Certificado é obrigatório para QR Code versão 3 em modo de contingência\n", true},
      {"v3 offline with a wrong password",
       [](auto& n, auto& c) { n.Ide->TpEmis = "9"; c.NFE.QRcode = "3"; c.NFE.SenhaCertificado = "errada"; },
       "Erro ao assinar QR Code v3: erro ao decodificar certificado: error:11800071:PKCS12 routines::mac verify "
       "failure\n",
       true},
      {"no dhEmi", [](auto& n, auto&) { n.Ide->DhEmi.clear(); }, "Erro: Parâmetros obrigatórios faltando\n", false},
      {"no Id", [](auto& n, auto&) { n.Id.clear(); }, "Erro: Parâmetros obrigatórios faltando\n", false},
      {"unknown UF", [](auto&, auto& c) { c.NFE.UF = "XX"; }, "Erro: Parâmetros obrigatórios faltando\n", false},
      {"no ambiente", [](auto&, auto& c) { c.NFE.Ambiente.clear(); }, "Erro: Parâmetros obrigatórios faltando\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto nota = Nota("1");
    auto cfg = Cfg();
    c.mudar(nota, cfg);
    auto r = Gerar(&nota, &sig, cfg);
    EXPECT_EQ(r.supl.QrCode, "");
    // Compared by prefix because the date message goes on with the parser's own text.
    EXPECT_TRUE(r.saida.starts_with(c.saida)) << r.saida;
    EXPECT_EQ(r.supl.UrlChave.empty(), !c.urlChave);
    EXPECT_EQ(r.saida.find(kCSC), std::string::npos);
  }

  auto nota = Nota("1");
  EXPECT_EQ(Gerar(nullptr, &sig, Cfg()).saida, "Erro: parâmetro nulo detectado\n");
  EXPECT_EQ(Gerar(&nota, nullptr, Cfg()).saida, "Erro: parâmetro nulo detectado\n");
  nota.Ide.reset();
  // Without the ide group nothing is printed and neither field is filled, unlike the null pointers
  // above, which print a message.
  auto semIde = Gerar(&nota, &sig, Cfg());
  EXPECT_EQ(semIde.saida, "");
  EXPECT_EQ(semIde.supl.UrlChave, "");
}

// The problems that getLinkQRCode prints come back here as the error, without the line end. Two
// cases that it leaves without a message, the unknown QRcode with a single token and the missing
// ide group, get a reason of their own.
TEST(GerarInfNFeSupl, RefusesASupplementWithAnEmptyElementAndSaysWhy) {
  auto sig = Assinatura();
  struct Case {
    const char* name;
    std::function<void(model::InfNFe&, config::ConfigNfce&)> mudar;
    std::string motivo;
  } cases[] = {
      {"id token zero", [](auto&, auto& c) { c.NFE.IdTokenNFCe = "000000"; },
       "ERRO: TokenNFCe e IdTokenNFCe são obrigatórios para QR Code versão 2"},
      {"unknown QRcode with one token", [](auto&, auto& c) { c.NFE.QRcode = "7"; c.NFE.TokenNFCe.clear(); },
       "QRcode \"7\" desconhecido com só um de IdTokenNFCe e TokenNFCe preenchido"},
      {"unknown UF", [](auto&, auto& c) { c.NFE.UF = "XX"; },
       "Erro: Parâmetros obrigatórios faltando (URL de consulta do QR Code: erro: chave 'URLQRCODE' não encontrada "
       "para UF 'XX')"},
      {"other tpEmis", [](auto& n, auto&) { n.Ide->TpEmis = "2"; },
       "tpEmis \"2\" não tem QR Code (1 emissão normal, 9 contingência offline)"},
      {"no ide", [](auto& n, auto&) { n.Ide.reset(); }, "a nota não possui o grupo <ide>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto nota = Nota("1");
    auto cfg = Cfg();
    c.mudar(nota, cfg);
    ::testing::internal::CaptureStdout();
    // The capture around this call just keeps printed text out of the test log; the returned
    // message is what counts.
    auto r = GerarInfNFeSupl(nota, sig, cfg);
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.motivo);
  }
  auto ok = GerarInfNFeSupl(Nota("1"), sig, Cfg());
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_FALSE(ok->QrCode.empty());
  EXPECT_FALSE(ok->UrlChave.empty());
}

TEST(QRCode, Version300OfflineNamesTheRecipientOnlyByCNPJ) {
  // The schema's offline 3.00 pattern takes the recipient's document as [0-9A-Z]{12}[0-9]{2} only:
  // a CNPJ (the alphanumeric one too) with type 1; a CPF or a foreign id is left out with its type.
  struct Caso {
    // campos is the stretch between vNF and the signature, bars included, so "|||" stands for an
    // empty type and an empty document.
    const char *cnpj, *cpf, *idEstrangeiro, *campos;
  } casos[] = {
      {"12345678000195", "", "", "|1|12345678000195|"},
      {"12ABC34501DE35", "", "", "|1|12ABC34501DE35|"},
      {"", "12345678909", "", "|||"},
      {"", "", "AB123456", "|||"},
  };
  auto cfg = Cfg();
  cfg.NFE.QRcode = "3";
  auto sig = Assinatura();
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.campos);
    auto off = Nota("9");
    auto& dest = off.Dest.emplace();
    dest.CNPJ = c.cnpj;
    dest.CPF = c.cpf;
    dest.IdEstrangeiro = c.idEstrangeiro;
    auto r = Gerar(&off, &sig, cfg);
    // Searched for and not compared whole, because the signature follows these fields.
    EXPECT_NE(r.supl.QrCode.find(kChave + "|3|2|05|15.00" + c.campos), std::string::npos) << r.supl.QrCode;
  }
}

TEST(QRCode, QueryAddressWithQuestionMarkGetsPEqualsDirectly) {
  const auto cfg = Cfg();
  // The time ending in Z and the one with +05:00 below are both accepted as having an offset; a
  // time with none is refused in the table of problems above.
  EXPECT_EQ(TrataLinkQRCode300(kChave, "3", "", "2024-03-05T10:00:00Z", "1.00", "1", "http://q/x?a=1", "1", cfg),
            "http://q/x?a=1p=" + kChave + "|3|1");
  EXPECT_EQ(TrataLinkQRCode300(kChave, "3", "", "2024-03-05T10:00:00+05:00", "1.00", "1", "http://q/x", "1", cfg),
            "http://q/x?p=" + kChave + "|3|1");
}

// The empty checks come before any decoding: "x" is no certificate, yet with an empty password it
// is the password that is reported. A valid file with an elliptic curve key is refused as well,
// since the signature has to be RSA.
TEST(QRCode, AssinarQRCodeV3Errors) {
  const auto& c = TestCerts::Get();
  struct Case {
    std::string pfx, senha, message;
  } cases[] = {
      {"", "x", "certificado não fornecido"},
      {"x", "", "senha do certificado não fornecida"},
      {c.Bytes("ec.pfx"), c.Senha(), "chave privada não é RSA"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.message);
    auto r = AssinarQRCodeV3("abc", k.pfx, k.senha);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), k.message);
  }
  auto lixo = AssinarQRCodeV3("abc", "AB", "x");
  ASSERT_FALSE(lixo.has_value());
  // Just the start is compared, as the rest is OpenSSL's own error text.
  EXPECT_TRUE(lixo.error().Message().starts_with("erro ao decodificar certificado: error:")) << lixo.error().Message();
  for (const char* f : {"a1-legacy.pfx", "a1-ber.pfx"}) {
    auto ok = AssinarQRCodeV3("abc", c.Bytes(f), c.Senha());
    ASSERT_TRUE(ok.has_value()) << ok.error().Message();
    // Both files have to lead to the same private key as a1.key, or their signatures would differ
    // from the command line's.
    EXPECT_EQ(*ok, AssinaturaOpenSSL("abc"));
  }
}

TEST(ConferirQRCode, TheOfflineVersion3SignatureIsCheckedWithTheNotesCertificate) {
  // An offline note signed with QR code 3.00: its last parameter is the issuer's signature of the
  // seven before it, checked with the certificate of the note's own signature (583).
  const config::ConfigNfce cfg = testing::ConfigAssinaturaQR3();
  std::string in = testing::AmostraInfNFe();
  // 18 is the length of the element being replaced. It has to change before signing, because
  // tpEmis decides that the link takes the offline form with a signature.
  in.replace(in.find("<tpEmis>1</tpEmis>"), 18, "<tpEmis>9</tpEmis>");
  auto assinada = services::AssinarXML(in, cfg);
  ASSERT_TRUE(assinada) << assinada.error().Message();
  auto lida = model::FromXML<model::NFe>(assinada->XML);
  ASSERT_TRUE(lida) << lida.error().Message();
  const model::NFe nota = std::move(*lida);
  std::string qr = nota.InfNFeSupl->QrCode;
  // 9 is the length of the opening CDATA mark, and 12 is that plus the 3 characters of the closing
  // one.
  if (qr.starts_with("<![CDATA[")) qr = qr.substr(9, qr.size() - 12);
  const std::string params = qr.substr(qr.find("p=") + 2);
  // The last bar separates the signed text from the signature, so neither half keeps it.
  const std::string assinado = params.substr(0, params.rfind('|'));
  const std::string assinatura = params.substr(params.rfind('|') + 1);
  // Seven bars make eight parameters, empty ones included.
  ASSERT_EQ(std::count(params.begin(), params.end(), '|'), 7) << params;
  ASSERT_TRUE(VerificaComCertificado(assinado, assinatura)) << "the openssl CLI verifies what was signed";

  // Copies the signed note and replaces everything after "p=", so the address stays and the case
  // decides both the parameters and the signature.
  auto comQR = [&](const std::string& novos) {
    model::NFe n = nota;
    n.InfNFeSupl->QrCode = qr.substr(0, qr.find("p=") + 2) + novos;
    return n;
  };
  auto outra = AssinarQRCodeV3(assinado, TestCerts::Get().Bytes("alfa.pfx"), TestCerts::Get().Senha());
  ASSERT_TRUE(outra) << outra.error().Message();
  // Makes sure the second certificate really has another key; with the same key the case built on
  // it would prove nothing.
  ASSERT_FALSE(VerificaComCertificado(assinado, *outra));
  const std::string vNF = nota.InfNFe->Total->ICMSTot->VNF;
  // The bars around the value limit the replacement to the vNF field, so the same digits inside
  // the key are not hit.
  model::NFe adulterada = comQR(testing::Trocar(assinado, "|" + vNF + "|", "|1.00|") + "|" + assinatura);
  adulterada.InfNFe->Total->ICMSTot->VNF = "1.00";  // the note altered to match: only the signature tells
  model::NFe semCertificado = nota;
  // KeyInfo carries the certificate, so without it there is no public key to check with. That too
  // is reported as 583, with a detail of its own.
  semCertificado.Signature->KeyInfo.reset();

  const std::string naoConfere = "a assinatura do QR Code não confere com os parâmetros ";
  struct Caso {
    const char* nome;
    model::NFe nfe;
    std::string detalhe;  // "" = no finding
  } casos[] = {
      {"como assinada", nota, ""},
      {"vNF alterado no QR Code e na nota", adulterada, naoConfere},
      {"assinada com a chave de outro certificado", comQR(assinado + "|" + *outra), naoConfere},
      {"assinatura que não é hexadecimal", comQR(assinado + "|XYZ"),
       "a assinatura do QR Code (8º parâmetro) não é um texto hexadecimal"},
      {"nota sem o certificado", semCertificado,
       "a assinatura do QR Code não pôde ser conferida com o certificado da assinatura da nota: "
       "KeyInfo/X509Data/X509Certificate ausente"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::vector<Rejeicao> achados = ConferirQRCode(c.nfe, cfg);
    if (c.detalhe.empty()) {
      // The message after << is evaluated only when the check fails, and then the list has a first
      // element to read.
      EXPECT_TRUE(achados.empty()) << TextoRejeicao(achados.front());
      continue;
    }
    ASSERT_EQ(achados.size(), 1u) << TextoRejeicao(achados.front());
    EXPECT_EQ(achados[0].CStat, "583");
    EXPECT_EQ(achados[0].XMotivo, "Rejeição: Valor da assinatura do QR-Code difere do valor calculado");
    EXPECT_TRUE(achados[0].Detalhe.starts_with(c.detalhe)) << achados[0].Detalhe;
  }
}

// ToXML escapes the CDATA marks like any other text, and TratarCDATA turns them into real ones
// inside qrCode. The product name holds the same special characters to show that escapes elsewhere
// stay untouched.
TEST(QRCode, TratarCDATAWrapsEveryQrCodeAndNothingElse) {
  model::NFe nfe;
  nfe.Xmlns = "http://www.portalfiscal.inf.br/nfe";
  auto& inf = nfe.InfNFe.emplace();
  inf.Id = "NFe1";
  auto& det = inf.Det.emplace_back();
  det.Prod.emplace().XProd = "<PROMO> & >x<";
  nfe.InfNFeSupl.emplace().QrCode = "<![CDATA[http://q/x?p=1|2|3|ABC]]>";
  nfe.InfNFeSupl->UrlChave = "http://c";
  const std::string xml = model::ToXML(nfe);
  ASSERT_NE(xml.find("<qrCode>&lt;![CDATA[http://q/x?p=1|2|3|ABC]]&gt;</qrCode>"), std::string::npos) << xml;
  const std::string tratado = TratarCDATA(xml);
  EXPECT_NE(tratado.find("<qrCode><![CDATA[http://q/x?p=1|2|3|ABC]]></qrCode><urlChave>http://c</urlChave>"),
            std::string::npos)
      << tratado;
  EXPECT_NE(tratado.find("<xProd>&lt;PROMO&gt; &amp; &gt;x&lt;</xProd>"), std::string::npos) << tratado;

  // Offline links come without CDATA marks, so here they have to be added and not merely
  // unescaped.
  nfe.InfNFeSupl->QrCode = "http://q/x?p=1|3|2|05|1.00|||AB";
  const std::string v3 = TratarCDATA(model::ToXML(nfe));
  EXPECT_NE(v3.find("<qrCode><![CDATA[http://q/x?p=1|3|2|05|1.00|||AB]]></qrCode>"), std::string::npos) << v3;
  EXPECT_EQ(TratarCDATA(v3), v3) << "a qrCode that is already CDATA stays as it is";
  // An empty element is left alone and does not stop the search: the qrCode after it is still
  // wrapped.
  EXPECT_EQ(AdicionarCDATAQRCode("<qrCode></qrCode><qrCode>a&amp;b</qrCode>"),
            "<qrCode></qrCode><qrCode><![CDATA[a&amp;b]]></qrCode>");
}

}  // namespace
}  // namespace tucano::function
