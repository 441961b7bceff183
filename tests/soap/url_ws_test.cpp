/*
 * Checks the lookup that turns an operation name and a configuration into a service address. The
 * operation becomes a service key that is searched under the configured state, and a miss at
 * either level is an error naming the key or the state.
 */
#include "soap/url_ws.hpp"

#include <gtest/gtest.h>

namespace tucano::soap {
namespace {

// Documento keeps its default; the NFCOM case below sets it afterwards.
config::ConfigNfce Cfg(std::string uf, std::string ambiente) {
  config::ConfigNfce c;
  c.NFE.UF = std::move(uf);
  c.NFE.Ambiente = std::move(ambiente);
  return c;
}

TEST(GetURLWS, MapsOperationsToServiceKeys) {
  struct Case {
    const char *op, *want;
  } cases[] = {
      {"Autorizacao", "https://nfce.sefa.pr.gov.br/nfce/NFeAutorizacao4"},
      {"RETAUTORIZACAO", "https://nfce.sefa.pr.gov.br/nfce/NFeRetAutorizacao4"},
      {"ConsultaProtocolo", "https://nfce.sefa.pr.gov.br/nfce/NFeConsultaProtocolo4"},
      {"ConsultaStatus", "https://nfce.sefa.pr.gov.br/nfce/NFeStatusServico4"},
      {"evento", "https://nfce.sefa.pr.gov.br/nfce/NFeRecepcaoEvento4"},
      {"Inutilizacao", "https://nfce.sefa.pr.gov.br/nfce/NFeInutilizacao4"},
      {"ConsultaCadastro", "https://nfe.sefa.pr.gov.br/nfe/CadConsultaCadastro4"},
  };
  // Operation names are accepted in mixed, upper and lower case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    auto r = GetURLWS(c.op, Cfg("PR", "1"));
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(GetURLWS, LookupFailuresBecomeErrors) {
  // An unknown operation has no error of its own: it yields an empty key, and the lookup fails on
  // that.
  auto unknown = GetURLWS("Outra", Cfg("PR", "1"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().Message(), "erro: chave '' não encontrada para UF 'PR'");

  auto nfcom = Cfg("PR", "1");
  // The document type changes the key, so the same status operation now looks for
  // NFComStatusServico.
  nfcom.NFE.Documento = "NFCOM";
  auto status = GetURLWS("ConsultaStatus", nfcom);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Message(), "erro: chave 'NFComStatusServico' não encontrada para UF 'PR'");

  auto uf = GetURLWS("Autorizacao", Cfg("ZZ", "2"));
  ASSERT_FALSE(uf.has_value());
  EXPECT_EQ(uf.error().Message(), "erro: UF 'ZZ' não encontrada na configuração de servidores");
}

}  // namespace
}  // namespace tucano::soap
