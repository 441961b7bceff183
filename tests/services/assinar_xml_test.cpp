/*
 * Feeds AssinarXML a sample infNFe, edited as text for each case, and checks the signed NFe that
 * comes back. The note is judged three ways: by exact fragments of the text, by reading it back
 * into the model, and by the signature and schema oracles in the support code. Every test starts
 * from a fresh configuration built by Cfg and changes just what its case needs, so no state passes
 * between tests. Refusals are compared by the start of their message, and the last test calls
 * EditXMLNFe directly to show how it reports failure.
 */
#include "services/assinar_xml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "function/assinatura.hpp"
#include "function/edit_xml_nfe.hpp"
#include "function/qrcode.hpp"
#include "model/xml.hpp"
#include "support/test_certs.hpp"
#include "support/texto.hpp"
#include "support/xml_oracles.hpp"
#include "support/xpath.hpp"

namespace tucano::services {
namespace {

using testing::Trocar;

using testing::LerArquivo;
using testing::TestCerts;

// Key of the unchanged sample: cUF 41, year and month 2403, CNPJ 12345678000195, mod 65, serie
// 001, nNF 000000123, tpEmis 1, cNF 12345678, check digit 9. The digit is modulo 11: the first 43
// digits weighted 2 to 9 from the right add up to 629, 629 mod 11 is 2, and 11 - 2 is 9.
const std::string kChave = "41240312345678000195650010000001231123456789";

std::string Amostra() { return LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml"); }

// Serie is 7 while the sample carries 1, so a test can tell which of the two was used. UF PR
// agrees with the sample's cUF 41.
config::ConfigNfce Cfg() {
  config::ConfigNfce c;
  c.NFE.Documento = "NFCE";
  c.NFE.UF = "PR";
  c.NFE.Ambiente = "2";
  c.NFE.Serie = "7";
  c.NFE.TokenNFCe = "CSC-SECRETO-0123456789";
  c.NFE.IdTokenNFCe = "000001";
  c.NFE.Certificado = TestCerts::Get().Bytes("a1.pfx");
  c.NFE.SenhaCertificado = TestCerts::Get().Senha();
  return c;
}

// Advances one character after each match, so overlapping matches count too. The search ends
// because find returns npos once the start is past the end of the text.
std::size_t Contar(const std::string& s, const std::string& sub) {
  std::size_t n = 0;
  for (auto at = s.find(sub); at != std::string::npos; at = s.find(sub, at + 1)) ++n;
  return n;
}

TEST(AssinarXML, SignedNoteVerifiesAndValidates) {
  // 1 is normal emission and 9 is the offline contingency of the NFC-e, which adds fields to the
  // note, so both shapes must verify and validate.
  for (const char* emis : {"1", "9"}) {
    SCOPED_TRACE(std::string("tpEmis ") + emis);
    const std::string in = Trocar(Amostra(), "<tpEmis>1</tpEmis>", std::string("<tpEmis>") + emis + "</tpEmis>");
    ::testing::internal::CaptureStdout();
    auto r = AssinarXML(in, Cfg());
    // Signing must print nothing. The capture is also closed before the ASSERT below, because
    // gtest admits one stdout capture at a time and an early return would leave it open for the
    // next test that captures.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    const std::string& xml = r->XML;

    auto sig = testing::VerificarAssinatura(xml, "infNFe");
    EXPECT_EQ(sig.Status, 0) << sig.Texto;
    auto xsd = testing::ValidarSchema(xml, "nfe_v4.00.xsd");
    EXPECT_EQ(xsd.Status, 0) << xsd.Texto << xml;

    EXPECT_TRUE(xml.starts_with("<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><infNFe Id=\"NFe"));
    // The space after the name keeps SignatureMethod and SignatureValue out of the count.
    EXPECT_EQ(Contar(xml, "<Signature "), 1u);
    // A missing infNFeSupl makes the left side npos, the largest value, so the comparison fails
    // instead of passing by accident.
    EXPECT_LT(xml.find("</infNFeSupl>"), xml.find("<Signature "));
    EXPECT_TRUE(xml.ends_with("</Signature></NFe>"));
    EXPECT_NE(xml.find("<qrCode><![CDATA["), std::string::npos);
    // Compared as text on purpose: a parser sees the same document with or without the repeated
    // xmlns on Transform, so reading the XML back could not show a change here.
    EXPECT_NE(xml.find("<Transform xmlns=\"http://www.w3.org/2000/09/xmldsig#\" "
                       "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/>"),
              std::string::npos);
    EXPECT_EQ(xml.find('\n'), std::string::npos);

    // The pieces placed before </NFe> equal the serialisation of the whole record.
    auto lido = model::FromXML<model::NFe>(xml);
    ASSERT_TRUE(lido.has_value()) << lido.error().Message();
    EXPECT_EQ(function::TratarCDATA(function::FormatarXMLParaSEFAZ(model::ToXML(*lido))), xml);
    EXPECT_EQ(r->Chave, lido->InfNFe->Id.substr(3));
  }
}

TEST(AssinarXML, CompletesTheIdentification) {
  // Own Id and cDV are replaced by the computed ones.
  std::string in = Trocar(Amostra(), "NFe41240312345678000195650010000001231123456789", "NFe999");
  in = Trocar(in, "<cDV>9</cDV>", "<cDV>0</cDV>");
  auto r = AssinarXML(in, Cfg());
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Chave, kChave);
  EXPECT_NE(r->XML.find("<infNFe Id=\"NFe" + kChave + "\" versao=\"4.00\">"), std::string::npos);
  EXPECT_NE(r->XML.find("<cDV>9</cDV>"), std::string::npos);
  EXPECT_NE(r->XML.find("URI=\"#NFe" + kChave + "\""), std::string::npos);

  // No dhEmi: now, with the local offset, and the key carries its year and month.
  auto semData = AssinarXML(Trocar(Amostra(), "<dhEmi>2024-03-15T10:30:00-03:00</dhEmi>", ""), Cfg());
  ASSERT_TRUE(semData.has_value()) << semData.error().Message();
  auto nota = model::FromXML<model::NFe>(semData->XML);
  ASSERT_TRUE(nota.has_value());
  const std::string dh = nota->InfNFe->Ide->DhEmi;
  // A date and time with a numeric offset, such as 2024-03-15T10:30:00-03:00, has 25 characters;
  // one ending in Z would have 20. The fixed positions read below depend on this.
  ASSERT_EQ(dh.size(), 25u) << dh;
  // The expected digits come from the note itself and not from the clock, so a month that turns
  // during the test does no harm. A dhEmi of 2024-03 gives "24" + "03", the 2403 at position 2 of
  // the key.
  EXPECT_EQ(semData->Chave.substr(2, 4), dh.substr(2, 2) + dh.substr(5, 2));

  // No serie: the configured one goes into the note and the key.
  auto semSerie = AssinarXML(Trocar(Amostra(), "<serie>1</serie>", ""), Cfg());
  ASSERT_TRUE(semSerie.has_value());
  EXPECT_NE(semSerie->XML.find("<serie>7</serie>"), std::string::npos);
  // The serie follows cUF (2), year and month (4), CNPJ (14) and mod (2), so it starts at position
  // 22 and is padded from 7 to 007.
  EXPECT_EQ(semSerie->Chave.substr(22, 3), "007");
}

TEST(AssinarXML, Version) {
  const std::string v310 = Trocar(Amostra(), "versao=\"4.00\"", "versao=\"3.10\"");
  const std::string semVersao = Trocar(Amostra(), " versao=\"4.00\"", "");
  struct Case {
    const char* name;
    std::string in, cfgVersao, want;
  } cases[] = {
      {"configured wins", v310, "4.00", "versao=\"4.00\""},
      {"input kept", v310, "", "versao=\"3.10\""},
      {"missing becomes 4.00", semVersao, "", "versao=\"4.00\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = Cfg();
    // An empty Versao means that nothing is configured, which lets the note's own version through.
    // The expected key is the same in all the cases because the version is not part of it.
    cfg.NFE.Versao = c.cfgVersao;
    auto r = AssinarXML(c.in, cfg);
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_NE(r->XML.find("<infNFe Id=\"NFe" + kChave + "\" " + c.want + ">"), std::string::npos);
  }
}

TEST(AssinarXML, OfflineContingencyDefaultsOnlyForNFCeInContingency) {
  const std::string cont = Trocar(Amostra(), "<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>");
  auto r = AssinarXML(cont, Cfg());
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // With neither field in the input, dhCont takes the value of the sample's dhEmi and xJust a
  // fixed text. The two are matched together because their order matters to the schema.
  EXPECT_NE(r->XML.find("<dhCont>2024-03-15T10:30:00-03:00</dhCont><xJust>Contingência Offline</xJust>"),
            std::string::npos);

  auto normal = AssinarXML(Amostra(), Cfg());
  ASSERT_TRUE(normal.has_value());
  EXPECT_EQ(normal->XML.find("<dhCont>"), std::string::npos);
  EXPECT_EQ(normal->XML.find("<xJust>"), std::string::npos);

  auto nfe55 = AssinarXML(Trocar(cont, "<mod>65</mod>", "<mod>55</mod>"), Cfg());
  ASSERT_TRUE(nfe55.has_value()) << nfe55.error().Message();
  EXPECT_EQ(nfe55->XML.find("<dhCont>"), std::string::npos);
  EXPECT_EQ(nfe55->XML.find("infNFeSupl"), std::string::npos);
  // Both searches give the same position when the first closing infNFe tag is followed at once by
  // the signature, so nothing stands between them in a model 55 note.
  EXPECT_EQ(nfe55->XML.find("</infNFe><Signature "), nfe55->XML.find("</infNFe>"));
  EXPECT_EQ(testing::VerificarAssinatura(nfe55->XML, "infNFe").Status, 0);
}

// In homologation the authority refuses a note whose first item and consumer do not carry
// its texts; the service writes them before signing, and leaves a production note alone.
TEST(AssinarXML, HomologationTextsOnlyInHomologation) {
  const std::string semDest = Amostra().substr(0, Amostra().find("<dest>")) +
                              Amostra().substr(Amostra().find("</dest>") + std::string_view("</dest>").size());
  struct Case {
    const char* name;
    std::string in;
    std::vector<std::string> xProd;
    std::vector<std::string> xNome;
  } cases[] = {
      {"homologação com consumidor", Amostra(),
       {"NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL", "LEITE UHT INTEGRAL 1L", "PAO FRANCES KG"},
       {"NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL"}},
      {"homologação sem consumidor", semDest,
       {"NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL", "LEITE UHT INTEGRAL 1L", "PAO FRANCES KG"},
       {}},
      {"produção", Trocar(Amostra(), "<tpAmb>2</tpAmb>", "<tpAmb>1</tpAmb>"),
       {"CAFE TORRADO E MOIDO 500G", "LEITE UHT INTEGRAL 1L", "PAO FRANCES KG"},
       {"MARIA DA SILVA & FILHOS"}},
  };
  // Cfg keeps Ambiente 2 in all three cases and the production case changes just tpAmb in the
  // note, so it is the note's own tpAmb that decides whether the texts are written.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = AssinarXML(c.in, Cfg());
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    testing::XPathDoc doc(r->XML);
    // The note has a default namespace, which unprefixed XPath names do not match, hence
    // local-name(). The parent is part of the path because dest and emit both have an xNome, and
    // the issuer's must stay as it was.
    EXPECT_EQ(doc.All("//*[local-name()='prod']/*[local-name()='xProd']"), c.xProd);
    EXPECT_EQ(doc.All("//*[local-name()='dest']/*[local-name()='xNome']"), c.xNome);
    EXPECT_EQ(doc.All("//*[local-name()='emit']/*[local-name()='xNome']"),
              std::vector<std::string>{"MERCEARIA BOA VISTA LTDA"});
    // The texts are part of what was signed.
    EXPECT_EQ(testing::VerificarAssinatura(r->XML, "infNFe").Status, 0);
    auto xsd = testing::ValidarSchema(r->XML, "nfe_v4.00.xsd");
    EXPECT_EQ(xsd.Status, 0) << xsd.Texto;
  }
}

TEST(AssinarXML, Failures) {
  const std::string semIde = Amostra().substr(0, Amostra().find("<ide>")) +
                             Amostra().substr(Amostra().find("</ide>") + 6);
  const std::string semEmit = Amostra().substr(0, Amostra().find("<emit>")) +
                              Amostra().substr(Amostra().find("</emit>") + 7);
  auto senhaErrada = Cfg();
  senhaErrada.NFE.SenhaCertificado = "errada";
  auto semCert = Cfg();
  semCert.NFE.Certificado.clear();
  // An identifier made of zeros counts as not given, so the message is the one for missing QR Code
  // data.
  auto idTokenZero = Cfg();
  idTokenZero.NFE.IdTokenNFCe = "000000";
  auto ufDesconhecida = Cfg();
  ufDesconhecida.NFE.UF = "XX";
  struct Case {
    const char* name;
    std::string in;
    config::ConfigNfce cfg;
    std::string prefix;
  } cases[] = {
      {"root NFe", "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">" + Amostra() + "</NFe>", Cfg(),
       "falha ao desserializar XML: "},
      {"not XML", "texto", Cfg(), "falha ao desserializar XML: "},
      {"no ide", semIde, Cfg(), "a nota não possui o grupo obrigatório <ide>"},
      {"no emit", semEmit, Cfg(), "a nota não possui o grupo obrigatório <emit>"},
      {"wrong password", Amostra(), senhaErrada,
       "falha ao gerar assinatura: erro ao gerar arquivos PEM: falha ao decodificar certificado mesmo após "
       "conversão legada: error:11800071:PKCS12 routines::mac verify failure"},
      {"no certificate", Amostra(), semCert, "falha ao gerar assinatura: certificado digital não fornecido"},
      {"id token zero", Amostra(), idTokenZero,
       "não foi possível gerar o QR Code da NFC-e: ERRO: TokenNFCe e IdTokenNFCe são obrigatórios para QR Code "
       "versão 2"},
      {"unknown UF", Amostra(), ufDesconhecida,
       "não foi possível gerar o QR Code da NFC-e: Erro: Parâmetros obrigatórios faltando (URL de consulta do QR "
       "Code: erro: chave 'URLQRCODE' não encontrada para UF 'XX')"},
      {"no cUF", Trocar(Amostra(), "<cUF>41</cUF>", ""), Cfg(),
       "falha ao gerar a chave de acesso: chave de acesso inválida: \"240312345678000195650010000001231123456786\" "
       "tem 42 caracteres, em vez de 44"},
  };
  // In the "no cUF" case the key loses its first two digits and the check digit is still computed
  // over the 41 left: the sum drops from 629 to 610, 610 mod 11 is 5, and 11 - 5 gives the final 6
  // in the message. The length check then refuses the 42 characters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStdout();
    auto r = AssinarXML(c.in, c.cfg);
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().starts_with(c.prefix)) << r.error().Message();
  }
}

TEST(AssinarXML, IssuerWithACPFHasItZeroFilledInTheKey) {
  const std::string in = Trocar(Amostra(), "<CNPJ>12345678000195</CNPJ>", "<CPF>12345678909</CPF>");
  auto r = AssinarXML(in, Cfg());
  ASSERT_TRUE(r) << r.error().Message();
  // The key has 14 places for the issuer, so the 11 digits of the CPF get three zeros in front:
  // 00012345678909. The weighted sum becomes 659, 659 mod 11 is 10, and the check digit is 1.
  EXPECT_EQ(r->Chave, "41240300012345678909650010000001231123456781");
  auto xsd = testing::ValidarSchema(r->XML, "nfe_v4.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto;
}

TEST(EditXMLNFe, CompletesOrReturnsEmpty) {
  auto [inf, chave] = function::EditXMLNFe(Amostra(), Cfg());
  EXPECT_EQ(chave, kChave);
  EXPECT_EQ(inf.Id, "NFe" + kChave);
  // Text that does not parse gives an empty record and an empty key instead of an error, so a
  // caller has to test the key before using the record.
  auto [vazio, semChave] = function::EditXMLNFe("<nao", Cfg());
  EXPECT_EQ(semChave, "");
  EXPECT_EQ(vazio.Id, "");
  EXPECT_FALSE(vazio.Ide.has_value());
}

}  // namespace
}  // namespace tucano::services
