/*
 * Exercises the checks made before anything goes to the authority and the error they produce.
 * RecusaPreEnvio turns a list of findings into one Error, and RegraDaRecusa gets the first
 * refusing rule back from that Error, even after it was wrapped. ConferirAntesDoEnvio applies the
 * rules to a signed note, while ConferirLoteEvento checks an event lot against its schemas. The
 * notes are signed during the test with a dhEmi relative to the present, because the rule on late
 * emission depends on the clock.
 */
#include "services/pre_envio.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/agora.hpp"
#include "support/notas.hpp"
#include "support/xml_oracles.hpp"

namespace tucano::services {
namespace {

using function::Rejeicao;

TEST(RecusaPreEnvio, ListsTheRefusalsAndKeepsTheFirstRuleReachable) {
  const std::vector<Rejeicao> achados = {
      {"", "Aviso: NFC-e para consumidor identificado por CNPJ", "CNPJ 11222333000181", true},
      {"704", "Rejeição: NFC-e com Data-Hora de emissão atrasada", "há 10 minutos"},
      {"865", "Rejeição: Total dos pagamentos menor que o total da nota", "40.00 < 81.92"},
  };
  // The first finding has no code and its last field is true: it is a warning, so it appears
  // neither in the message nor as the rule. The other two are joined by "; " in list order, which
  // makes 704 the first rule.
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
  // A cStat that merely appears in the wording is not a rule: an Error built from plain text gives
  // nothing, and neither does a system error.
  EXPECT_FALSE(RegraDaRecusa(Error("NFC-e não autorizada. cStat: 704 - Rejeição: ...")));
  EXPECT_FALSE(RegraDaRecusa(Error::FromErrno("open", "/x", 2)));
}

TEST(ConferirAntesDoEnvio, ANoteInsideTheWindowPassesALateOneIsRefused) {
  using namespace std::chrono_literals;
  const config::ConfigNfce cfg = testing::ConfigAssinatura();
  // The ten minutes are converted to seconds so that both pairs have the same type, as the braced
  // list requires. A note dated now passes and one dated ten minutes ago is refused with 704.
  for (const auto& [desvio, recusada] : {std::pair{0s, false}, std::pair{std::chrono::seconds{-10min}, true}}) {
    SCOPED_TRACE(desvio.count());
    auto nota = AssinarXML(testing::ComDhEmiAgora(testing::AmostraInfNFe(), desvio), cfg);
    ASSERT_TRUE(nota) << nota.error().Message();
    auto ok = ConferirAntesDoEnvio(nota->XML);
    EXPECT_EQ(!ok, recusada) << (ok ? "" : ok.error().Message());
    if (!ok) {
      EXPECT_EQ(RegraDaRecusa(ok.error())->CStat, "704");
    }
  }
  // Not an NFe: sending reports it.
  EXPECT_TRUE(ConferirAntesDoEnvio("<nfeProc/>"));
}

TEST(ConferirLoteEvento, TheGenericSchemaAndEachEventsOwnDetEvento) {
  // The generic lot admits the alphanumeric CNPJ; each detEvento is checked by its tpEvento.
  const std::string chave = "4124" "03" "12ABC34501DE35" "65001000000123" "1123456780";
  // In the template {0} is the key, {1} the event type, {2} the CNPJ and {3} the content of
  // detEvento. The Id is built from ID, the type, the key and 01, and the Reference URI repeats
  // it. The signature has the right shape but filler values, which shows that the check covers
  // structure and not cryptography.
  auto lote = [&](const std::string& cnpj, const std::string& tp, const std::string& det) {
    return fmt::format(
        R"(<envEvento xmlns="http://www.portalfiscal.inf.br/nfe" versao="1.00"><idLote>1</idLote>)"
        R"(<evento versao="1.00"><infEvento Id="ID{1}{0}01"><cOrgao>41</cOrgao><tpAmb>2</tpAmb><CNPJ>{2}</CNPJ>)"
        R"(<chNFe>{0}</chNFe><dhEvento>2026-12-15T10:00:00-03:00</dhEvento><tpEvento>{1}</tpEvento>)"
        R"(<nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento><detEvento versao="1.00">{3}</detEvento></infEvento>)"
        R"(<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"><SignedInfo>)"
        R"(<CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>)"
        R"(<SignatureMethod Algorithm="http://www.w3.org/2000/09/xmldsig#rsa-sha1"/>)"
        R"(<Reference URI="#ID{1}{0}01"><Transforms>)"
        R"(<Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>)"
        R"(<Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></Transforms>)"
        R"(<DigestMethod Algorithm="http://www.w3.org/2000/09/xmldsig#sha1"/>)"
        R"(<DigestValue>AAAAAAAAAAAAAAAAAAAAAAAAAAA=</DigestValue></Reference></SignedInfo>)"
        R"(<SignatureValue>AAAA</SignatureValue><KeyInfo><X509Data><X509Certificate>AAAA</X509Certificate>)"
        R"(</X509Data></KeyInfo></Signature></evento></envEvento>)",
        chave, tp, cnpj, det);
  };
  const std::string canc =
      "<descEvento>Cancelamento</descEvento><nProt>141240000012345</nProt><xJust>Cancelamento por erro</xJust>";
  struct Caso {
    const char* nome;
    std::string lote;
    std::string erro;  // "" = accepted
  } casos[] = {
      {"cancelamento, CNPJ alfanumérico", lote("12ABC34501DE35", "110111", canc), ""},
      {"descEvento fora do esquema do 110111",
       lote("12ABC34501DE35", "110111",
            "<descEvento>Cancelar</descEvento><nProt>141240000012345</nProt><xJust>Cancelamento por erro</xJust>"),
       "envEvento/evento/infEvento/detEvento/descEvento: o valor 'Cancelar' não é um dos permitidos: 'Cancelamento'"},
      {"CNPJ em minúsculas", lote("12abc34501de35", "110111", canc),
       "envEvento/evento/infEvento/CNPJ: o valor '12abc34501de35' não segue o padrão '[0-9]{0}|[0-9A-Z]{12}[0-9]{2}'"},
      {"evento sem esquema próprio", lote("12ABC34501DE35", "110110", canc),
       "envEvento/evento/infEvento/detEvento: tpEvento '110110' sem esquema de detEvento"},
  };
  // The lowercase CNPJ fails because its pattern admits digits and capitals in the first twelve
  // places. Type 110110 is refused for having no detEvento schema of its own, so an unknown type
  // does not slip through on the generic one.
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto ok = ConferirLoteEvento(c.lote);
    if (c.erro.empty()) {
      EXPECT_TRUE(ok) << ok.error().Message();
      auto xsd = testing::ValidarSchema(c.lote, "envEvento_v1.00.xsd");
      EXPECT_EQ(xsd.Status, 0) << xsd.Texto;
      continue;
    }
    ASSERT_FALSE(ok);
    // Searched for inside the message, since the path and reason come after the text of the
    // refusal.
    EXPECT_NE(ok.error().Message().find(c.erro), std::string::npos) << ok.error().Message();
  }
}

}  // namespace
}  // namespace tucano::services
