/*
 * Runs AssinarNFCe over the input forms it accepts and over inputs it must refuse. The accepted
 * forms are the note's text or the path of a file holding it, as XML, LN4 or JSON; each result
 * must carry a valid signature over infNFe and pass the schema. The refused inputs are compared by
 * their full error text, so a change of wording fails here too. Input and configuration are built
 * afresh for each call, and nothing is shared between the tests.
 */
#include "controller/assinar_nfce.hpp"

#include <gtest/gtest.h>

#include "support/notas.hpp"
#include "support/test_certs.hpp"
#include "support/xml_oracles.hpp"

namespace tucano::controller {
namespace {

std::string Amostra() {
  return testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml");
}

config::ConfigNfce Cfg() { return testing::ConfigAssinaturaQR3(); }

TEST(AssinarNFCe, SignsTheTextOrTheFileItNames) {
  const std::string dados = std::string(TUCANO_SOURCE_DIR) + "/tests/data/conversao/";
  const std::string arquivo = testing::EscreverTemp(Amostra(), "nota.xml").string();
  const std::string ln4 = dados + "venda-loja.ln4";
  const std::string dto = dados + "venda-loja-dto.json";
  // LN4 text is read as well, its keys in any case.
  std::string ln4Maiusculo = testing::LerArquivo(ln4);
  // Both spellings are 8 characters long, so only the case of the first letter changes. If the
  // sample lost this key, find would give npos and replace would throw.
  ln4Maiusculo.replace(ln4Maiusculo.find("cUF_B02="), 8, "CUF_B02=");
  for (const std::string& entrada : {Amostra(), arquivo, ln4, dto, testing::LerArquivo(ln4), ln4Maiusculo}) {
    // An entry may be a whole document, so the trace shows its first 80 characters.
    SCOPED_TRACE(entrada.substr(0, 80));
    auto r = AssinarNFCe(entrada, Cfg());
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(testing::VerificarAssinatura(*r, "infNFe").Status, 0);
    auto schema = testing::ValidarSchema(*r, "nfe_v4.00.xsd");
    EXPECT_EQ(schema.Status, 0) << schema.Texto;
  }
}

TEST(AssinarNFCe, Failures) {
  auto semDocumento = Cfg();
  // An empty Documento is what makes AssinarNFCe treat the configuration as not loaded, even
  // though the note itself is good.
  semDocumento.NFE.Documento.clear();
  // A readable file with an empty object gets past opening and parsing, so the error comes from
  // the conversion.
  const std::string json = testing::EscreverTemp("{}", "nota.json").string();
  struct Case {
    std::string entrada;
    config::ConfigNfce cfg;
    std::string message;
  } cases[] = {
      {Amostra(), semDocumento, "As configurações não foram carregadas, executar LoadConfig antes desse método!"},
      {"<infNFe versao=\"4.00\"/>", Cfg(), "arquivo XML nulo"},
      {"/nao/existe.xml", Cfg(), "erro ao ler o arquivo XML: open(/nao/existe.xml): No such file or directory"},
      {"/nao/existe.ln4", Cfg(), "erro ao ler o arquivo LN4: open(/nao/existe.ln4): No such file or directory"},
      {json, Cfg(), "erro ao converter JSON para XML: campo Emitente não preenchido no JSON de entrada"},
      {"<infNFe Id=\"NFe1\"><ide/></infNFe>", Cfg(), "Erro: a nota não possui o grupo obrigatório <emit>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = AssinarNFCe(c.entrada, c.cfg);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace tucano::controller
