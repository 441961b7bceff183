#include "receipt/escpos.hpp"

#include <gtest/gtest.h>

#include "model/xml.hpp"
#include "support/notas.hpp"

namespace tucano::receipt {
namespace {

model::NfeProc Amostra() { return testing::Autorizada(testing::Assinar(testing::AmostraInfNFe())); }

// The text of the stream is in code page 860: accented letters are single bytes of that page,
// never UTF-8.
TEST(NFCeToESCPos, TextInCodePage860) {
  model::NfeProc proc = Amostra();
  proc.NFe->InfNFe->Emit->XNome = "PADARIA SÃO JOÃO ÇÃ";
  auto r = NFCeToESCPos(model::ToXML(proc), 48);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_NE(r->find("PADARIA S\x8EO JO\x8EO \x80\x8E"), std::string::npos);  // Ã 8E, Ç 80
  EXPECT_EQ(r->find("\xC3"), std::string::npos);                             // no UTF-8 lead byte
  EXPECT_NE(r->find("Cart\x84o de Cr\x82" "dito"), std::string::npos);       // ã 84, é 82
}

TEST(NFCeToESCPos, Errors) {
  const std::string nota = model::ToXML(Amostra());
  struct Caso {
    std::string xml;
    int colunas;
    std::string erro;
  };
  for (const Caso& c : std::vector<Caso>{
           {nota, 40, "número de colunas inválido: 40 (use 32 ou 48)"},
           {"<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"/>", 32,
            "XML inválido: faltam dados obrigatórios (InfNFe)"},
       }) {
    SCOPED_TRACE(c.erro);
    auto r = NFCeToESCPos(c.xml, c.colunas);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.erro);
  }
  auto malformado = NFCeToESCPos("<nfeProc><NFe>");
  ASSERT_FALSE(malformado);
  EXPECT_TRUE(malformado.error().Message().starts_with("Erro ao decodificar XML: ")) << malformado.error().Message();
}

}  // namespace
}  // namespace tucano::receipt
