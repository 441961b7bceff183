/*
 * Runs the NFC-e signing and validation calls end to end on notes derived from the shop sale
 * fixtures. Forma supplies the note text, a test may edit it, and the result goes to AssinarNFCe,
 * ValidarNFCe or both. Signed output is checked against the schema, a signature verification and
 * an access key recomputed in Python. ValidarNFCe answers on two levels: a note that can be signed
 * yields a value holding Erros and Rejeicoes, while one that cannot yields an error. Input files
 * share the TestCerts directory, so their names must stay distinct.
 */
#include "controller/validar_nfce.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "controller/assinar_nfce.hpp"
#include "function/qrcode.hpp"
#include "model/schema_check.hpp"
#include "parser/get_xml.hpp"
#include "support/agora.hpp"
#include "support/notas.hpp"
#include "support/test_certs.hpp"
#include "support/xml_oracles.hpp"
#include "support/xpath.hpp"

namespace tucano::controller {
namespace {

using testing::TestCerts;

config::ConfigNfce Cfg() { return testing::ConfigAssinaturaQR3(); }

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would not end. When nothing
// matches, the string comes back unchanged and without a warning.
std::string TrocarTodos(std::string s, const std::string& de, const std::string& para) {
  for (auto at = s.find(de); at != std::string::npos; at = s.find(de, at + para.size())) s.replace(at, de.size(), para);
  return s;
}

// The shop sale of tests/data/conversao in one input form, issued now by the alphanumeric CNPJ.
std::string Forma(const std::string& arquivo) {
  std::string nota = TrocarTodos(testing::ReadTestData("conversao/" + arquivo), "12345678000195", "12ABC34501DE35");
  return TrocarTodos(nota, "2025-06-10T14:32:05-03:00", testing::DhEmiAgora());
}

// Matching by local-name() finds the element whether or not it is in a namespace, so callers need
// no prefixes.
std::string Campo(const testing::XPathDoc& doc, const std::string& pai, const std::string& nome) {
  return doc.One("//*[local-name()='" + pai + "']/*[local-name()='" + nome + "']");
}

// The key computed by Python from the parts of the signed note: modulo 11 over the 43
// characters, each counted as its code minus 48, weights 2 to 9 from the right.
std::string ChavePython(const std::string& assinado) {
  testing::XPathDoc doc(assinado);
  const std::string dh = Campo(doc, "ide", "dhEmi");
  // For dhEmi "2025-06-10T..." the two substr calls give "25" and "06". The fields add up to
  // 2+4+14+2+3+9+1+8 = 43 characters once Python has put the zero-padded serie and nNF in place of
  // the two markers.
  const std::string corpo = Campo(doc, "ide", "cUF") + dh.substr(2, 2) + dh.substr(5, 2) + Campo(doc, "emit", "CNPJ") +
                            Campo(doc, "ide", "mod") + "%03d" + "%09d" + Campo(doc, "ide", "tpEmis") +
                            Campo(doc, "ide", "cNF");
  // The script sits in single quotes for the shell, so it may use only double quotes inside, and
  // the note's values must contain no single quote.
  auto r = testing::Executar(
      "python3 -c 'import sys, itertools\n"
      "a, serie, nnf = sys.argv[1:4]\n"
      "b = a.replace(\"%03d\", \"%03d\" % int(serie), 1).replace(\"%09d\", \"%09d\" % int(nnf), 1)\n"
      "s = sum((ord(c) - 48) * w for c, w in zip(reversed(b), itertools.cycle(range(2, 10))))\n"
      "print(b + str(0 if s % 11 < 2 else 11 - s % 11), end=\"\")' '" +
      corpo + "' '" + Campo(doc, "ide", "serie") + "' '" + Campo(doc, "ide", "nNF") + "'");
  EXPECT_EQ(r.Status, 0) << r.Texto;
  return r.Texto;
}

TEST(ValidarNFCe, AlphanumericIssuerFromEveryInputForm) {
  const auto dir = TestCerts::Get().Dir();
  std::ofstream(dir / "alfa.ln4", std::ios::binary) << Forma("venda-loja.ln4");
  std::ofstream(dir / "alfa-ln4.json", std::ios::binary) << Forma("venda-loja-ln4.json");
  std::ofstream(dir / "alfa-dto.json", std::ios::binary) << Forma("venda-loja-dto.json");
  // A ".json" file is signed as a DTO note; an LN4-style note is converted by input detection.
  auto ln4Json = parser::GetXML((dir / "alfa-ln4.json").string());
  ASSERT_TRUE(ln4Json) << ln4Json.error().Message();
  const struct {
    const char* forma;
    std::string entrada;
  } cases[] = {
      {"LN4", (dir / "alfa.ln4").string()},
      {"LN4-style JSON", *ln4Json},
      {"DTO JSON", (dir / "alfa-dto.json").string()},
      {"XML", Forma("venda-loja-infNFe.xml")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forma);
    auto assinado = AssinarNFCe(c.entrada, Cfg());
    ASSERT_TRUE(assinado) << assinado.error().Message();
    EXPECT_EQ(testing::ValidateWithSchema(*assinado, "nfe_v4.00.xsd"), "validates");
    auto sig = testing::VerificarAssinatura(*assinado, "infNFe");
    EXPECT_EQ(sig.Status, 0) << sig.Texto;

    testing::XPathDoc doc(*assinado);
    EXPECT_EQ(Campo(doc, "emit", "CNPJ"), "12ABC34501DE35");
    const std::string chave = doc.One("//*[local-name()='infNFe']/@Id").substr(3);
    // The issuer starts at offset 6, after two characters of cUF and four of year and month.
    EXPECT_EQ(chave.substr(6, 14), "12ABC34501DE35");
    EXPECT_EQ(chave, ChavePython(*assinado));

    auto v = ValidarNFCe(c.entrada, Cfg());
    ASSERT_TRUE(v) << v.error().Message();
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(v->Erros.empty()) << v->Erros.front().Elemento << ": " << v->Erros.front().Mensagem;
    EXPECT_TRUE(v->Rejeicoes.empty()) << function::TextoRejeicao(v->Rejeicoes.front());
  }
}

TEST(ValidarNFCe, FindingsOfANoteThatSignsButIsInvalid) {
  std::string xml = Forma("venda-loja-infNFe.xml");
  xml = TrocarTodos(xml, "<tpAmb>2</tpAmb>", "<tpAmb>3</tpAmb>");
  auto v = ValidarNFCe(xml, Cfg());
  ASSERT_TRUE(v) << v.error().Message();
  // A schema violation does not make the call fail. It arrives as an entry in Erros, naming the
  // element by its path from NFe.
  ASSERT_FALSE(v->Erros.empty());
  EXPECT_EQ(v->Erros[0].Elemento, "NFe/infNFe/ide/tpAmb");
  EXPECT_EQ(v->Erros[0].Mensagem, "o valor '3' não é um dos permitidos: '1', '2'");
}

TEST(ValidarNFCe, AnOfflineQRCodeSignedByAnotherKeyIs583) {
  std::string xml = TrocarTodos(Forma("venda-loja-infNFe.xml"), "<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>");
  auto assinado = AssinarNFCe(xml, Cfg());
  ASSERT_TRUE(assinado) << assinado.error().Message();
  auto v = ValidarNFCe(*assinado, Cfg());
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_TRUE(v->Rejeicoes.empty()) << function::TextoRejeicao(v->Rejeicoes.front());

  // The QR code is outside the signed infNFe: only its own signature shows the change.
  testing::XPathDoc doc(*assinado);
  const std::string qr = doc.One("//*[local-name()='qrCode']");
  // Takes what lies between "p=" and the last '|', which is the part the signature covers:
  // "x?p=A|B|S" gives "A|B". The text before the parameter must not contain "p=" itself.
  const std::string assinadoQR = qr.substr(qr.find("p=") + 2, qr.rfind('|') - qr.find("p=") - 2);
  auto outra = function::AssinarQRCodeV3(assinadoQR, TestCerts::Get().Bytes("alfa.pfx"), TestCerts::Get().Senha());
  ASSERT_TRUE(outra) << outra.error().Message();
  // Only the part after the last '|' is swapped, so the signed data in the QR code stays as it was
  // and 583 can come only from the signature.
  const std::string trocado = TrocarTodos(*assinado, qr.substr(qr.rfind('|') + 1), *outra);
  auto r = ValidarNFCe(trocado, Cfg());
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->Rejeicoes.size(), 1u);
  EXPECT_EQ(r->Rejeicoes[0].CStat, "583");
}

TEST(ValidarNFCe, ANoteThatCannotBeSignedFailsAsForSigning) {
  auto v = ValidarNFCe("nada", Cfg());
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Message(), "arquivo XML nulo");
}

// Keys the authority refuses are refused before signing, with the reason.
TEST(AssinarNFCe, RefusesAKeyThatIsNotFortyFourCharacters) {
  const auto dir = TestCerts::Get().Dir();
  std::string dto = Forma("venda-loja-dto.json");
  const auto codigo = dto.find("\"codigo\"");
  ASSERT_NE(codigo, std::string::npos);
  // Overwrites from the key up to the next comma, so "codigo" must not be the last member of its
  // object.
  dto.replace(codigo, dto.find(',', codigo) - codigo, "\"codigo\": \"42\"");
  std::ofstream(dir / "codigo42.json", std::ios::binary) << dto;
  std::string ln4 = Forma("venda-loja.ln4");
  const auto cuf = ln4.find("cUF_B02=");
  ASSERT_NE(cuf, std::string::npos);
  ln4.erase(cuf, ln4.find('\n', cuf) + 1 - cuf);
  std::ofstream(dir / "semcuf.ln4", std::ios::binary) << ln4;
  // A full key has 44 characters. A two-character code instead of eight leaves 38, and a note
  // without cUF leaves 42, so neither field is padded before the check.
  const struct {
    std::string arquivo, fim;
  } cases[] = {
      {(dir / "codigo42.json").string(), " tem 38 caracteres, em vez de 44"},
      {(dir / "semcuf.ln4").string(), " tem 42 caracteres, em vez de 44"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arquivo);
    auto r = AssinarNFCe(c.arquivo, Cfg());
    ASSERT_FALSE(r);
    // Only the two ends of the message are compared, because the key depends on the current month
    // through the issue date.
    EXPECT_TRUE(r.error().Message().starts_with("Erro: falha ao gerar a chave de acesso: chave de acesso inválida: "))
        << r.error().Message();
    EXPECT_TRUE(r.error().Message().ends_with(c.fim)) << r.error().Message();
  }
}

}  // namespace
}  // namespace tucano::controller
