/*
 * Checks that note validation joins two kinds of finding: schema violations, and wrong check
 * digits that a schema cannot express. The tests edit a sample note as text, confirm what the
 * schema check accepts, then compare the validator's findings word for word. A note with findings
 * is still a successful call: they come back as a list, apart from the error channel.
 */
#include "services/validar_nfe.hpp"

#include <gtest/gtest.h>

#include "model/schema_check.hpp"
#include "support/texto.hpp"

namespace tucano::services {
namespace {

using testing::Assinada;
using testing::Trocar;

// Folds each finding into one string of line, element path and message, so a failed comparison
// prints readable text. Order is kept and therefore tested.
std::vector<std::string> Textos(const std::vector<function::ErroValidacao>& erros) {
  std::vector<std::string> out;
  for (const auto& e : erros) out.push_back(std::to_string(e.Linha) + " " + e.Elemento + ": " + e.Mensagem);
  return out;
}

// A recipient and an authorised downloader between the issuer and the items.
std::string ComDestinatario(const std::string& cnpjDest, const std::string& cpfAut) {
  return Trocar(Assinada(), "</emit>",
                "</emit><dest><CNPJ>" + cnpjDest +
                    "</CNPJ><xNome>CLIENTE</xNome><indIEDest>9</indIEDest></dest><autXML><CPF>" + cpfAut +
                    "</CPF></autXML>");
}

TEST(ValidarNFe, ValidNoteHasNoFindings) {
  for (const std::string& xml : {Assinada(), ComDestinatario("12ABC34501DE35", "12345678909")}) {
    EXPECT_EQ(testing::ValidateWithSchema(xml, "nfe_v4.00.xsd"), "validates");
    auto r = ValidarNFe(xml);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(Textos(*r), std::vector<std::string>{});
  }
}

TEST(ValidarNFe, CheckDigitsOfTheKeyEveryCNPJAndEveryCPF) {
  std::string xml = ComDestinatario("12ABC34501DE36", "12345678900");
  // The issuer's digits change here while the key in Id still contains 95; the exact list below
  // holds no finding for that difference.
  xml = Trocar(xml, "<CNPJ>12345678000195</CNPJ>", "<CNPJ>12345678000194</CNPJ>");
  xml = Trocar(xml, "Id=\"NFe41240312345678000195650010000001231123456789\"",
               "Id=\"NFe41240312345678000195650010000001231123456788\"");
  // xmllint finds nothing: the digits are beyond what a schema can say.
  EXPECT_EQ(testing::ValidateWithSchema(xml, "nfe_v4.00.xsd"), "validates");
  auto r = ValidarNFe(xml);
  ASSERT_TRUE(r) << r.error().Message();
  // Order matters: key, issuer, recipient, then CPF, as they stand in the document.
  EXPECT_EQ(Textos(*r), (std::vector<std::string>{
                            "1 NFe/infNFe/@Id: chave de acesso 41240312345678000195650010000001231123456788: dígito "
                            "verificador 8 inválido; o correto é 9",
                            "1 NFe/infNFe/emit/CNPJ: CNPJ 12345678000194: dígitos verificadores 94 inválidos; os "
                            "corretos são 95",
                            "1 NFe/infNFe/dest/CNPJ: CNPJ 12ABC34501DE36: dígitos verificadores 36 inválidos; os "
                            "corretos são 35",
                            "1 NFe/infNFe/autXML/CPF: CPF 12345678900: dígitos verificadores 00 inválidos; os corretos "
                            "são 09",
                        }));
}

TEST(ValidarNFe, SchemaFindingsComeFirstAndAMalformedCNPJIsLeftToTheSchema) {
  // This CNPJ has 13 characters where the pattern needs 12 plus 2, so the digit check stays silent
  // and a single finding remains.
  auto r = ValidarNFe(ComDestinatario("12ABC34501DE3", "12345678909"));
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 1u) << Textos(*r).front();
  EXPECT_EQ((*r)[0].Elemento, "NFe/infNFe/dest/CNPJ");
  EXPECT_EQ((*r)[0].Mensagem, "o valor '12ABC34501DE3' não segue o padrão '[0-9A-Z]{12}[0-9]{2}'");
}

}  // namespace
}  // namespace tucano::services
