#include "function/armazenamento.hpp"

#include <gtest/gtest.h>

#include "function/access_key.hpp"

namespace tucano::function {
namespace {

const std::string kChave = "41240312345678000195650010000001231123456789";
const std::string kChaveAlfa = "41240312ABC345000195650010000001231123456780";  // alphanumeric CNPJ

TEST(ContemAutorizacao, OnlyAProtocolOf100Or150) {
  auto proc = [](const std::string& cStat) {
    return R"(<nfeProc xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><NFe><infNFe Id="NFe)" + kChave +
           R"("/></NFe><protNFe versao="4.00"><infProt><chNFe>)" + kChave + "</chNFe><cStat>" + cStat +
           "</cStat></infProt></protNFe></nfeProc>";
  };
  for (const char* c : {"100", "150"}) EXPECT_TRUE(ContemAutorizacao(proc(c))) << c;
  for (const char* c : {"204", "539", "101", ""}) EXPECT_FALSE(ContemAutorizacao(proc(c))) << c;
  EXPECT_FALSE(ContemAutorizacao("não é XML"));
}

TEST(Nomes, KeysAndCNPJsThatMayNameAFile) {
  struct Caso {
    std::string valor;
    bool chave, cnpj;
  } casos[] = {
      {kChave, true, false},
      {kChaveAlfa, true, false},
      {"41240312ABC345000195650010000001231123456781", false, false},  // wrong check digit
      {"4124031234567800019565001000000123112345678A", false, false},  // letter outside the CNPJ
      {"41240312abc345000195650010000001231123456780", false, false},  // lower case
      {"../../../../../../../../../../etc/passwd00000", false, false},
      {"", false, false},
      {"12345678000195", false, true},
      {"12ABC34501DE35", false, true},
      {"12ABC34501DEF5", false, false},  // the last two are digits
      {"12.345.678/0001-95", false, false},
      {"../12345678000", false, false},
      {"1234567800019", false, false},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.valor);
    EXPECT_EQ(ChaveNFeValida(c.valor), c.chave);
    EXPECT_EQ(ChecarChave(c.valor).has_value(), c.chave);
    EXPECT_EQ(FormatoCNPJValido(c.valor), c.cnpj);
  }
  EXPECT_EQ(ChecarChave("../x").error().Message(), R"(chave de acesso inválida: "../x")");
  EXPECT_EQ(DiretorioEmissor("/raiz", "../x").error().Message(), R"(CNPJ inválido: "../x")");
  EXPECT_EQ(*DiretorioEmissor("/raiz", "12345678000195"), "/raiz/12345678000195");
  EXPECT_EQ(*DiretorioEmissor("", "12345678000195"), "12345678000195");
}

TEST(ValidarContingencia, OnlyAnOfflineNote) {
  const std::string nota = R"(<NFe xmlns="http://www.portalfiscal.inf.br/nfe"><infNFe Id="NFe)" + kChave +
                           R"(" versao="4.00"><ide><tpEmis>9</tpEmis></ide></infNFe></NFe>)";
  EXPECT_EQ(ValidarContingencia(nota), std::make_pair(kChave, true));
  std::string normal = nota;
  normal.replace(normal.find(">9<"), 3, ">1<");
  EXPECT_EQ(ValidarContingencia(normal), std::make_pair(std::string(), false));
  EXPECT_EQ(ValidarContingencia("<NFe/>"), std::make_pair(std::string(), false));
  EXPECT_EQ(ValidarContingencia("não é XML"), std::make_pair(std::string(), false));
}

}  // namespace
}  // namespace tucano::function
