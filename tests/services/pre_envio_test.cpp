#include "services/pre_envio.hpp"

#include <gtest/gtest.h>

#include "support/agora.hpp"
#include "support/notas.hpp"

namespace tucano::services {
namespace {

using function::Rejeicao;

TEST(RecusaPreEnvio, ListsTheRefusalsAndKeepsTheFirstRuleReachable) {
  const std::vector<Rejeicao> achados = {
      {"", "Aviso: NFC-e para consumidor identificado por CNPJ", "CNPJ 11222333000181", true},
      {"704", "Rejeição: NFC-e com Data-Hora de emissão atrasada", "há 10 minutos"},
      {"865", "Rejeição: Total dos pagamentos menor que o total da nota", "40.00 < 81.92"},
  };
  const Error e = RecusaPreEnvio(achados);
  EXPECT_EQ(e.Message(),
            "NFC-e não enviada, pois a SEFAZ a rejeitaria: 704 - Rejeição: NFC-e com Data-Hora de emissão atrasada "
            "(há 10 minutos); 865 - Rejeição: Total dos pagamentos menor que o total da nota (40.00 < 81.92)");
  for (const Error& dado : {e, Error::Wrap(e, "Erro ao enviar NFC-e")}) {
    auto regra = RegraDaRecusa(dado);
    ASSERT_TRUE(regra);
    EXPECT_EQ(regra->CStat, "704");
    EXPECT_EQ(regra->XMotivo, "Rejeição: NFC-e com Data-Hora de emissão atrasada");
  }
  EXPECT_FALSE(RegraDaRecusa(Error("NFC-e não autorizada. cStat: 704 - Rejeição: ...")));
  EXPECT_FALSE(RegraDaRecusa(Error::FromErrno("open", "/x", 2)));
}

TEST(ConferirAntesDoEnvio, ANoteInsideTheWindowPassesALateOneIsRefused) {
  using namespace std::chrono_literals;
  const config::ConfigNfce cfg = testing::ConfigAssinatura();
  for (const auto& [desvio, recusada] : {std::pair{0s, false}, std::pair{std::chrono::seconds{-10min}, true}}) {
    SCOPED_TRACE(desvio.count());
    auto nota = AssinarXML(testing::ComDhEmiAgora(testing::AmostraInfNFe(), desvio), cfg);
    ASSERT_TRUE(nota) << nota.error().Message();
    auto ok = ConferirAntesDoEnvio(nota->XML);
    EXPECT_EQ(!ok, recusada) << (ok ? "" : ok.error().Message());
    if (!ok) EXPECT_EQ(RegraDaRecusa(ok.error())->CStat, "704");
  }
  // Not an NFe: sending reports it.
  EXPECT_TRUE(ConferirAntesDoEnvio("<nfeProc/>"));
}

}  // namespace
}  // namespace tucano::services
