/*
 * Pins the exact QR Code URL text for one fixed note, and the lookup of the addresses it is built
 * on. Nota and Cfg supply fresh input to each test, and the kV constants hold the URLs that the
 * three layout builders must return. The first tests go through GerarQRCodeNFCe, which picks a
 * builder from the layout version; later ones call the builders directly to check shared
 * validation, recipient handling and dates. The last two cover the tables that map a state code to
 * its QR Code address and its consultation page.
 */
#include "receipt/qrcode_fallback.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "receipt/danfe_urls.hpp"

namespace tucano::receipt {
namespace {

const std::string kURL = "https://www.fazenda.pr.gov.br/nfce/qrcode";
// Must not show up in a generated URL; the version table test searches each result for this text.
const std::string kCSC = "CSC-SECRETO&0123";

// A note of PR, homologation, with a CPF recipient; the expected texts below were computed
// with Python's hashlib and urllib.parse.
model::NfeProc Nota(std::string versao = "4.00") {
  // Id is the prefix "NFe" plus the 44-digit access key. The expected URLs carry only the digits,
  // so changing a value here means recomputing the hashes as well.
  model::InfNFe inf;
  inf.Id = "NFe41240312345678000195650010000001231123456789";
  inf.Versao = std::move(versao);
  inf.Ide.emplace();
  inf.Ide->CUF = "41";
  inf.Ide->TpAmb = "2";
  inf.Ide->DhEmi = "2024-03-15T10:30:00-03:00";
  inf.Ide->CDV = "9";
  inf.Total.emplace().ICMSTot.emplace();
  inf.Total->ICMSTot->VNF = "81.92";
  inf.Total->ICMSTot->VICMS = "15.97";
  inf.Dest.emplace().CPF = "12345678909";
  model::NfeProc proc;
  proc.NFe.emplace().InfNFe = std::move(inf);
  return proc;
}

config::ConfigNfce Cfg() {
  config::ConfigNfce c;
  c.NFE.TokenNFCe = kCSC;
  c.NFE.IdTokenNFCe = "000001 ";  // used as configured, trailing space included
  return c;
}

// Layout 2.00 is joined without URL encoding: the pipes, the full timestamp and the token's
// trailing space stay as they are, and the hash is lowercase. The CPF has no field here although
// the note has one.
const std::string kV200 = kURL +
    "?p=41240312345678000195650010000001231123456789|2|2|2024-03-15T10:30:00-03:00|81.92|9|000001 "
    "|94ba504f323211e052aa1e7c48579c5263409021";
// Layout 3.00 uses named parameters in byte order, so uppercase sorts first and cIdToken precedes
// chNFe. The date is cut to 20240315 and the token's space becomes "+".
const std::string kV300 = kURL +
    "?cDest=12345678909&cHashQRCode=3D9B3D028947F31712408D7E6180BE704790C9ED&cIdToken=000001+"
    "&chNFe=41240312345678000195650010000001231123456789&dhEmi=20240315&digVal=9&nVersao=100&tpAmb=2"
    "&vICMS=15.97&vNF=81.92";
// Besides losing cDest, the URL has a different hash, because the recipient is part of what is
// hashed.
const std::string kV300SemDest = kURL +
    "?cHashQRCode=8185F9244FE1525BA36AC2473054EB7C6ECBDB4B&cIdToken=000001+"
    "&chNFe=41240312345678000195650010000001231123456789&dhEmi=20240315&digVal=9&nVersao=100&tpAmb=2"
    "&vICMS=15.97&vNF=81.92";
// Layout 4.00 returns to a single p parameter, but encoded: each pipe is %7C and the token's space
// is "+". The recipient sits between the second "2" and the date.
const std::string kV400 = kURL +
    "?p=41240312345678000195650010000001231123456789%7C2%7C2%7C12345678909%7C20240315%7C81.92%7C15.97"
    "%7C9%7C000001+%7C77688C844E89F7E65976B62F2AAE8CD1AA2F34A7";
const std::string kV400SemDest = kURL +
    "?p=41240312345678000195650010000001231123456789%7C2%7C2%7C20240315%7C81.92%7C15.97%7C9%7C000001+"
    "%7C8267341411976ABA1417F8D16E836050CE21A483";

TEST(GerarQRCodeNFCe, BuilderChosenByLayoutVersion) {
  struct Caso {
    const char* versaoNota;
    const char* versaoConfig;
    std::string esperado;
  };
  // The note's version wins, the configured one counts only when the note has none, and with both
  // empty 4.00 applies. So {"4.00", "2.00"} gives kV400, while {"", "3.10"} gives kV300. Both 3.00
  // and 3.10 lead to the same builder.
  const Caso cases[] = {
      {"4.00", "", kV400},  {"", "", kV400},     {"", "4.00", kV400}, {"", "3.10", kV300},
      {"3.10", "", kV300},  {"3.00", "4.00", kV300}, {"2.00", "", kV200}, {"4.00", "2.00", kV400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.versaoNota) + "/" + c.versaoConfig);
    auto cfg = Cfg();
    cfg.NFE.Versao = c.versaoConfig;
    const auto nota = Nota(c.versaoNota);
    auto r = GerarQRCodeNFCe(&nota, cfg);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(*r, c.esperado);
    EXPECT_EQ(r->find(kCSC), std::string::npos);
  }
}

TEST(GerarQRCodeNFCe, Failures) {
  // The null pointer, the missing NFe and the missing InfNFe must each be caught before anything
  // is read through them, and all share one message.
  EXPECT_EQ(GerarQRCodeNFCe(nullptr, Cfg()).error().Message(), "dados da NFC-e inválidos");
  model::NfeProc vazio;
  EXPECT_EQ(GerarQRCodeNFCe(&vazio, Cfg()).error().Message(), "dados da NFC-e inválidos");
  vazio.NFe.emplace();
  EXPECT_EQ(GerarQRCodeNFCe(&vazio, Cfg()).error().Message(), "dados da NFC-e inválidos");

  // Versions are compared as exact text: "3.1" is not taken for "3.10", nor "4.01" for 4.00.
  for (const char* v : {"1.10", "4.01", "3.1"}) {
    SCOPED_TRACE(v);
    const auto nota = Nota(v);
    EXPECT_EQ(GerarQRCodeNFCe(&nota, Cfg()).error().Message(), std::string("versão não suportada: ") + v);
  }
  auto semVersao = Nota("");
  auto cfg = Cfg();
  // With no version in the note, the configured one is used and is also the one named in the
  // error.
  cfg.NFE.Versao = "5.00";
  EXPECT_EQ(GerarQRCodeNFCe(&semVersao, cfg).error().Message(), "versão não suportada: 5.00");
}

TEST(GerarQRCodeBuilders, CommonChecks) {
  using Builder = Result<std::string> (*)(const model::InfNFe&, const config::ConfigNfce&);
  for (Builder b : {gerarQRCodeV200, gerarQRCodeV300, gerarQRCodeV400}) {
    // Copies out of the temporary note; a reference would dangle once this statement ends.
    auto inf = *Nota().NFe->InfNFe;
    inf.Id = "NFe4124031234567800019565001000000123112345678";  // 43 digits
    EXPECT_EQ(b(inf, Cfg()).error().Message(), "chave de acesso inválida");
    inf.Id = "41240312345678000195650010000001231123456789";  // without the prefix is accepted
    EXPECT_TRUE(b(inf, Cfg()).has_value());

    inf.Ide->CUF = "99";
    EXPECT_EQ(b(inf, Cfg()).error().Message(), "URL do QR Code não encontrada para UF 99");
    // The state is restored first, so that only the unknown environment "3" can cause the next
    // error. That message still names just the UF.
    inf.Ide->CUF = "41";
    inf.Ide->TpAmb = "3";
    EXPECT_EQ(b(inf, Cfg()).error().Message(), "URL do QR Code não encontrada para UF 41");

    // Starts from a new copy, since inf now holds an invalid environment that could fail for
    // another reason.
    auto semTotal = *Nota().NFe->InfNFe;
    semTotal.Total->ICMSTot.reset();
    EXPECT_EQ(b(semTotal, Cfg()).error().Message(), "dados da NFC-e inválidos");
    auto semIde = *Nota().NFe->InfNFe;
    semIde.Ide.reset();
    EXPECT_EQ(b(semIde, Cfg()).error().Message(), "dados da NFC-e inválidos");
  }
}

TEST(GerarQRCodeBuilders, Recipient) {
  auto inf = *Nota().NFe->InfNFe;
  inf.Dest->CNPJ = "11222333000181";  // with a CPF too: the CPF is used
  EXPECT_EQ(*gerarQRCodeV400(inf, Cfg()), kV400);
  EXPECT_EQ(*gerarQRCodeV300(inf, Cfg()), kV300);
  inf.Dest.reset();  // no recipient: no empty field, no cDest key
  EXPECT_EQ(*gerarQRCodeV400(inf, Cfg()), kV400SemDest);
  EXPECT_EQ(*gerarQRCodeV300(inf, Cfg()), kV300SemDest);
  // A CNPJ alone takes the recipient's position between two pipes.
  inf.Dest.emplace().CNPJ = "11222333000181";
  EXPECT_NE(gerarQRCodeV400(inf, Cfg())->find("%7C11222333000181%7C"), std::string::npos);
}

// A date of exactly ten characters is too short to be shortened. Layout 3.00 then drops the dhEmi
// key, whereas 4.00 keeps the position empty, seen as two adjacent %7C. The recipient is removed
// so that the date directly follows "2|2".
TEST(GerarQRCodeBuilders, ShortDateNeedsMoreThanTenCharacters) {
  auto inf = *Nota().NFe->InfNFe;
  inf.Dest.reset();
  inf.Ide->DhEmi = "2024-03-15";
  const auto v300 = *gerarQRCodeV300(inf, Cfg());
  EXPECT_EQ(v300.find("dhEmi="), std::string::npos);
  const auto v400 = *gerarQRCodeV400(inf, Cfg());
  EXPECT_NE(v400.find("%7C2%7C2%7C%7C81.92%7C"), std::string::npos) << v400;
}

TEST(GetURLQRCode, TwentySevenStatesPerEnvironment) {
  const char* estados[] = {"11", "12", "13", "14", "15", "16", "17", "21", "22", "23", "24", "25", "26", "27",
                           "28", "29", "31", "32", "33", "35", "41", "42", "43", "50", "51", "52", "53"};
  const std::regex forma(R"(https://[a-z0-9.-]+/nfce/qrcode)");
  for (const char* uf : estados) {
    SCOPED_TRACE(uf);
    for (const char* amb : {"1", "2"}) EXPECT_TRUE(std::regex_match(getURLQRCode(uf, amb), forma)) << amb;
  }
  EXPECT_EQ(getURLQRCode("35", "1"), "https://www.nfce.fazenda.sp.gov.br/nfce/qrcode");
  EXPECT_EQ(getURLQRCode("35", "2"), "https://www.homologacao.nfce.fazenda.sp.gov.br/nfce/qrcode");
  // Codes match only in full and in numeric form: "01" is not environment 1 and "SP" is not state
  // 35. An unknown pair gives an empty string, which the builders report as a missing URL.
  for (const auto& [uf, amb] : std::vector<std::pair<const char*, const char*>>{
           {"35", "3"}, {"35", ""}, {"35", "01"}, {"99", "1"}, {"", "1"}, {"SP", "1"}}) {
    SCOPED_TRACE(std::string(uf) + "/" + amb);
    EXPECT_EQ(getURLQRCode(uf, amb), "");
  }
}

TEST(GetURLConsulta, StatePageOrNationalPortal) {
  const char* estados[] = {"11", "12", "13", "14", "15", "16", "17", "21", "22", "23", "24", "25", "26", "27",
                           "28", "29", "31", "32", "33", "35", "41", "42", "43", "50", "51", "52", "53"};
  const std::regex forma(R"(http://[a-z0-9.-]+/nfce)");
  for (const char* uf : estados) {
    SCOPED_TRACE(uf);
    EXPECT_TRUE(std::regex_match(getURLConsulta(uf), forma)) << getURLConsulta(uf);
  }
  EXPECT_EQ(getURLConsulta("41"), "http://www.fazenda.pr.gov.br/nfce");
  // Unlike the QR Code lookup, an unknown state falls back to the national portal instead of an
  // empty string. Either order of the two query parameters is accepted.
  const std::regex portal(
      R"(https://[a-z.]+/portal/consultaRecaptcha\.aspx\?(tipoConsulta=completa&tipoConteudo=[^&]+|tipoConteudo=[^&]+&tipoConsulta=completa))");
  for (const char* outro : {"99", "", "fallback", "SP", "4"}) {
    SCOPED_TRACE(outro);
    EXPECT_TRUE(std::regex_match(getURLConsulta(outro), portal)) << getURLConsulta(outro);
  }
}

}  // namespace
}  // namespace tucano::receipt
