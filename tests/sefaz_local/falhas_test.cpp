// The answers a real authority gives when it is slow, busy, paused or gone, as the local
// authority injects them: by header or through the control path.
#include <chrono>
#include <future>
#include <thread>

#include "apoio.hpp"
#include "function/qrcode.hpp"
#include "resposta.hpp"

namespace tucano::test::sefaz {
namespace {

// Waits until Unix time `t` (seconds) has passed.
void EsperarAte(std::int64_t t) {
  while (sefazlocal::AgoraUnix() <= t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST_F(SefazLocalTest, NotesVisibleToTheQueryOnlyAfterSomeSeconds) {
  // A synchronous note answered at once, and an asynchronous lot of two notes (one tampered),
  // both authorised but seen by the query and the receipt only two seconds later.
  const auto sincrona = Nota(1001), boa = Nota(1002), adulterada = Nota(1003);
  const std::string ruim = Trocar(adulterada.XML, "MERCEARIA BOA VISTA LTDA", "MERCEARIA BOA VISTA LTDX");
  const std::int64_t inicio = sefazlocal::AgoraUnix();
  EXPECT_EQ(CStatProt(Autorizar(sincrona.XML, {"X-Sefaz-Falha: visivel-apos=2"})), "100");
  auto r = sefaz_.Soap("NFeAutorizacao4", EnvelopeSoap("NFeAutorizacao4", Lote(boa.XML + ruim, "0")),
                       {"X-Sefaz-Falha: visivel-apos=2"});
  const std::int64_t enviado = sefazlocal::AgoraUnix();
  const std::string ret = Interno(r.body);
  EXPECT_EQ(Um(ret, "retEnviNFe/cStat"), "103") << ret;
  EXPECT_EQ(Um(ret, "retEnviNFe/xMotivo"), "Lote recebido com sucesso");
  const std::string nRec = Um(ret, "retEnviNFe/infRec/nRec");
  EXPECT_TRUE(std::regex_match(nRec, std::regex(R"(41\d{13})"))) << nRec;
  EXPECT_EQ(Quantos(ret, "protNFe"), 0u);
  auto xsd = testing::ValidarSchema(ret, "retEnviNFe_v4.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto << ret;

  // Each answer is judged only when it came inside the window (a loaded machine may be late).
  const auto dentro = [&] { return sefazlocal::AgoraUnix() < inicio + 2; };
  std::string c1 = Um(Consultar(sincrona.Chave), "retConsSitNFe/cStat");
  if (dentro()) {
    EXPECT_EQ(c1, "217");
  }
  c1 = Um(Consultar(boa.Chave), "retConsSitNFe/cStat");
  if (dentro()) {
    EXPECT_EQ(c1, "217");
  }
  const std::string emProcessamento = ConsultarRecibo(nRec);
  if (dentro()) {
    EXPECT_EQ(Um(emProcessamento, "retConsReciNFe/cStat"), "105") << emProcessamento;
    EXPECT_EQ(Um(emProcessamento, "retConsReciNFe/xMotivo"), "Lote em processamento");
  }
  // Already known to the authorisation: a second send is a duplicate.
  EXPECT_EQ(CStatProt(Autorizar(sincrona.XML)), "204");

  EsperarAte(enviado + 2);
  EXPECT_EQ(Um(Consultar(sincrona.Chave), "retConsSitNFe/cStat"), "100");
  const std::string pronto = ConsultarRecibo(nRec);
  EXPECT_EQ(Um(pronto, "retConsReciNFe/cStat"), "104") << pronto;
  EXPECT_EQ(Um(pronto, "retConsReciNFe/nRec"), nRec);
  const auto cStats = XPathDoc(pronto).All(L("protNFe/infProt/cStat"));
  ASSERT_EQ(cStats.size(), 2u) << pronto;
  EXPECT_EQ(cStats[0], "100");
  EXPECT_EQ(cStats[1], "297");
  xsd = testing::ValidarSchema(pronto, "retConsReciNFe_v4.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto << pronto;
  // The receipt's protocol is the query's, byte for byte.
  const std::string protRecibo = pronto.substr(pronto.find("<protNFe"), pronto.find("</protNFe>") + 10 - pronto.find("<protNFe"));
  EXPECT_NE(Consultar(boa.Chave).find(protRecibo), std::string::npos);
  EXPECT_EQ(Um(Consultar(adulterada.Chave), "retConsSitNFe/cStat"), "217");
}

TEST_F(SefazLocalTest, ReceiptsAreAnsweredOnlyToTheirTransmitterAndState) {
  const auto nota = Nota(1010);
  const std::string ret = Autorizar(nota.XML, {"X-Sefaz-Falha: lote103"});  // a synchronous lot answered later
  EXPECT_EQ(Um(ret, "retEnviNFe/cStat"), "103");
  const std::string nRec = Um(ret, "retEnviNFe/infRec/nRec");
  EXPECT_EQ(CStatProt(ConsultarRecibo(nRec)), "100");
  EXPECT_EQ(Um(ConsultarRecibo(nRec, {"X-Sefaz-Falha: lote105"}), "retConsReciNFe/cStat"), "105");

  struct Caso {
    std::string nome, nRec, uf, cStat;
    Identidade id = SefazLocal::A1();
  };
  for (const Caso& c : std::vector<Caso>{{"unknown", "410000000099999", "PR", "106"},
                                         {"another state", nRec, "SP", "248"},
                                         {"another transmitter", nRec, "PR", "223", Outros::Get().OutroCNPJ},
                                         {"schema", "41X", "PR", "215"}}) {
    SCOPED_TRACE(c.nome);
    const std::string r = ConsultarRecibo(c.nRec, {}, c.id, c.uf);
    EXPECT_EQ(Um(r, "retConsReciNFe/cStat"), c.cStat) << r;
    EXPECT_EQ(Um(r, "retConsReciNFe/cUF"), c.uf == "SP" ? "35" : "41");
    auto xsd = testing::ValidarSchema(r, "retConsReciNFe_v4.00.xsd");
    EXPECT_EQ(xsd.Status, 0) << xsd.Texto << r;
  }
  // A synchronous lot of two notes is refused; an asynchronous one is taken.
  const std::string dois = Nota(1011).XML + Nota(1012).XML;
  auto r = sefaz_.Soap("NFeAutorizacao4", EnvelopeSoap("NFeAutorizacao4", Lote(dois)));
  EXPECT_EQ(Um(Interno(r.body), "retEnviNFe/cStat"), "452");
}

TEST_F(SefazLocalTest, LotInProcessingWithoutAProtocol) {
  const auto nota = Nota(1020);
  const std::string ret = Autorizar(nota.XML, {"X-Sefaz-Falha: lote105"});
  EXPECT_EQ(Um(ret, "retEnviNFe/cStat"), "105");
  EXPECT_EQ(Um(ret, "retEnviNFe/xMotivo"), "Lote em processamento");
  EXPECT_EQ(Quantos(ret, "protNFe"), 0u);
  auto xsd = testing::ValidarSchema(ret, "retEnviNFe_v4.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto << ret;
  EXPECT_EQ(Um(Consultar(nota.Chave), "retConsSitNFe/cStat"), "100");
}

TEST_F(SefazLocalTest, PausedServicesAnswer108And109AndProcessNothing) {
  const auto nota = Nota(1030);
  struct Caso {
    std::string servico, mensagem, cStatXPath, schema;
  };
  const std::vector<Caso> casos = {
      {"NFeStatusServico4", Status(), "retConsStatServ/cStat", "retConsStatServ_v4.00.xsd"},
      {"NFeAutorizacao4", Lote(nota.XML), "retEnviNFe/cStat", "retEnviNFe_v4.00.xsd"},
      {"NFeConsultaProtocolo4", Consulta(nota.Chave), "retConsSitNFe/cStat", "retConsSitNFe_v4.00.xsd"},
      {"NFeRecepcaoEvento4", Cancelamento(nota.Chave, "141260000000001"), "retEnvEvento/cStat",
       "retEnvEventoCancNFe_v1.00.xsd"},
      {"NFeInutilizacao4", Inutilizacao(1040, 1041), "retInutNFe/infInut/cStat", "retInutNFe_v4.00.xsd"},
      {"NFeRetAutorizacao4", ConsultaRecibo("410000000000001"), "retConsReciNFe/cStat", "retConsReciNFe_v4.00.xsd"},
  };
  for (const auto& [falha, cStat, xMotivo] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"paralisado", "108", "Serviço Paralisado Momentaneamente (curto prazo)"},
           {"paralisado-sem-previsao", "109", "Serviço Paralisado sem Previsão"}}) {
    for (const Caso& c : casos) {
      SCOPED_TRACE(falha + " " + c.servico);
      auto r = sefaz_.Soap(c.servico, EnvelopeSoap(c.servico, c.mensagem), {"X-Sefaz-Falha: " + falha});
      ASSERT_EQ(r.status, 200) << r.body;
      const std::string ret = Interno(r.body);
      EXPECT_EQ(Um(ret, c.cStatXPath), cStat) << ret;
      EXPECT_NE(ret.find("<xMotivo>" + xMotivo + "</xMotivo>"), std::string::npos) << ret;
      auto xsd = testing::ValidarSchema(ret, c.schema);
      EXPECT_EQ(xsd.Status, 0) << xsd.Texto << ret;
    }
  }
  // Programmed for one service of one state only.
  ASSERT_EQ(sefaz_.ProgramarFalha("paralisado", "NFeStatusServico4", 0, "PR").status, 200);
  EXPECT_EQ(Um(Interno(sefaz_.Soap("NFeStatusServico4", EnvelopeSoap("NFeStatusServico4", Status())).body),
               "retConsStatServ/cStat"),
            "108");
  const std::string statusSP = Trocar(Status(), "<cUF>41</cUF>", "<cUF>35</cUF>");
  EXPECT_EQ(Um(Interno(sefaz_.SoapEm("SP", "NFeStatusServico4", EnvelopeSoap("NFeStatusServico4", statusSP)).body),
               "retConsStatServ/cStat"),
            "107");
  EXPECT_EQ(Um(Consultar(nota.Chave), "retConsSitNFe/cStat"), "217");  // never authorised
  EXPECT_EQ(sefaz_.ProgramarFalha("paralisado", "", 0, "XX").status, 400);
}

// A fault programmed with a chance hits about that share of the requests, the same ones on every
// run; the others are answered normally.
TEST_F(SefazLocalTest, FaultsByChanceHitAShareOfTheRequests) {
  ASSERT_EQ(sefaz_.ProgramarFalha("paralisado", "NFeStatusServico4", 0, "", 20).status, 200);
  int pausados = 0, normais = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string cStat =
        Um(Interno(sefaz_.Soap("NFeStatusServico4", EnvelopeSoap("NFeStatusServico4", Status())).body),
           "retConsStatServ/cStat");
    (cStat == "108" ? pausados : normais) += 1;
    ASSERT_TRUE(cStat == "108" || cStat == "107") << cStat;
  }
  EXPECT_GT(pausados, 20);
  EXPECT_LT(pausados, 60);
  EXPECT_EQ(pausados + normais, 200);
  for (const std::string chance : {"0", "101", "x"}) {
    EXPECT_EQ(sefaz_.Pedir("POST", "/controle/falha?chance=" + chance, "paralisado").status, 400) << chance;
  }
}

TEST_F(SefazLocalTest, RepeatedRejectionsBecomeConsumoIndevido) {
  ASSERT_EQ(sefaz_.ProgramarFalha("consumo-indevido=3").status, 200);
  // The same unknown key queried again and again.
  const std::string chave = Nota(1050).Chave;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Um(Consultar(chave), "retConsSitNFe/cStat"), "217");
  const std::string bloqueada = Consultar(chave);
  EXPECT_EQ(Um(bloqueada, "retConsSitNFe/cStat"), "656") << bloqueada;
  EXPECT_EQ(Um(bloqueada, "retConsSitNFe/xMotivo"), "Rejeição: Consumo Indevido");
  auto xsd = testing::ValidarSchema(bloqueada, "retConsSitNFe_v4.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto << bloqueada;
  // Another key is still answered.
  EXPECT_EQ(Um(Consultar(Nota(1051).Chave), "retConsSitNFe/cStat"), "217");

  // The same duplicate sent again and again: the lot is answered 656 and nothing is processed.
  const auto nota = Nota(1052);
  ASSERT_EQ(CStatProt(Autorizar(nota.XML)), "100");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(CStatProt(Autorizar(nota.XML)), "204");
  const std::string lote = Autorizar(nota.XML);
  EXPECT_EQ(Um(lote, "retEnviNFe/cStat"), "656");
  EXPECT_EQ(Quantos(lote, "protNFe"), 0u);
  // Accepted answers never count.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Um(Consultar(nota.Chave), "retConsSitNFe/cStat"), "100");

  EXPECT_EQ(sefaz_.ProgramarFalha("consumo-indevido=0").status, 400);
}

TEST_F(SefazLocalTest, BlackHoleKeepsTheConnectionAndNeverAnswers) {
  const auto nota = Nota(1060);
  const auto env = EnvelopeSoap("NFeAutorizacao4", Lote(nota.XML));
  // Held by one state's address while another state and the control path still answer.
  ASSERT_EQ(sefaz_.ProgramarFalha("buraco-negro", "", 0, "PR").status, 200);
  auto preso = std::async(std::launch::async, [&] { return sefaz_.Soap("NFeAutorizacao4", env, {}, SefazLocal::A1(), 3); });
  const std::string statusSP = Trocar(Status(), "<cUF>41</cUF>", "<cUF>35</cUF>");
  auto sp = sefaz_.SoapEm("SP", "NFeStatusServico4", EnvelopeSoap("NFeStatusServico4", statusSP));
  EXPECT_EQ(Um(Interno(sp.body), "retConsStatServ/cStat"), "107");
  const auto r = preso.get();
  EXPECT_EQ(r.curl, 28) << r.body;  // the client's own time limit
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(sefaz_.LimparFalhas().status, 200);
  EXPECT_EQ(Um(Consultar(nota.Chave), "retConsSitNFe/cStat"), "217");  // nothing processed

  // By header, for one request.
  const auto h = sefaz_.Soap("NFeStatusServico4", EnvelopeSoap("NFeStatusServico4", Status()),
                             {"X-Sefaz-Falha: buraco-negro"}, SefazLocal::A1(), 2);
  EXPECT_EQ(h.curl, 28);
}

TEST_F(SefazLocalTest, AnswersCarryTheCodeOfTheStateOfTheAddress) {
  // A lot refused as a whole still names the state that answered, never the national 91.
  const std::string lixo = Trocar(Nota(1070).XML, "<natOp>", "<natOpX>x</natOpX><natOp>");
  for (const auto& [uf, cUF] : std::vector<std::pair<std::string, std::string>>{{"PR", "41"}, {"SP", "35"}, {"BA", "29"}}) {
    SCOPED_TRACE(uf);
    const std::string ret = Interno(sefaz_.SoapEm(uf, "NFeAutorizacao4", EnvelopeSoap("NFeAutorizacao4", Lote(lixo))).body);
    EXPECT_EQ(Um(ret, "retEnviNFe/cStat"), "225");
    EXPECT_EQ(Um(ret, "retEnviNFe/cUF"), cUF);
    const std::string ev = Interno(sefaz_.SoapEm(uf, "NFeRecepcaoEvento4",
                                                 EnvelopeSoap("NFeRecepcaoEvento4", "<envEvento xmlns=\"" + kNS +
                                                                                        "\" versao=\"1.00\"/>")).body);
    EXPECT_EQ(Um(ev, "retEnvEvento/cStat"), "215");
    EXPECT_EQ(Um(ev, "retEnvEvento/cOrgao"), cUF);
    auto xsd = testing::ValidarSchema(ev, "retEnvEventoCancNFe_v1.00.xsd");
    EXPECT_EQ(xsd.Status, 0) << xsd.Texto << ev;
    const std::string inut = Interno(sefaz_.SoapEm(uf, "NFeInutilizacao4",
                                                   EnvelopeSoap("NFeInutilizacao4", "<inutNFe xmlns=\"" + kNS +
                                                                                        "\" versao=\"4.00\"/>")).body);
    EXPECT_EQ(Um(inut, "infInut/cStat"), "215");
    EXPECT_EQ(Um(inut, "infInut/cUF"), cUF);
  }
}

TEST(SefazLocalMotivo, CutTextsEndWithoutBlanks) {
  // The 255th character is a blank: the cut text must not end with it (nor start with one).
  const std::string motivo = " " + std::string(253, 'a') + " b";
  const std::string cortado = sefazlocal::Motivo(motivo);
  EXPECT_EQ(cortado, std::string(253, 'a'));
  EXPECT_EQ(sefazlocal::Motivo("Rejeição: x", std::string(300, ' ')), "Rejeição: x [");
  EXPECT_EQ(sefazlocal::Motivo("   "), "");
}

TEST_F(SefazLocalTest, QRCodeHashAndDigestHexInEitherCase) {
  // Online, layout 2.00: the hash written in lower case.
  const auto online = Nota(1080);
  std::string xml = online.XML;
  const auto fim = xml.find("]]></qrCode>");
  ASSERT_NE(fim, std::string::npos);
  std::transform(xml.begin() + static_cast<std::ptrdiff_t>(fim - 40), xml.begin() + static_cast<std::ptrdiff_t>(fim),
                 xml.begin() + static_cast<std::ptrdiff_t>(fim - 40), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(CStatProt(Autorizar(xml)), "100");

  // Offline, layout 2.00: the digest's hex in upper case (and the hash computed over it).
  auto cfg = Cfg();
  cfg.NFE.QRcode = "2";
  xml = Assinada(Trocar(Amostra(1081), "<tpEmis>1</tpEmis>", "<tpEmis>9</tpEmis>"), cfg).XML;
  ASSERT_FALSE(xml.empty());
  const auto ini = xml.find("p=", xml.find("<qrCode>")) + 2;
  const auto fimQR = xml.find("]]></qrCode>");
  std::string params = xml.substr(ini, fimQR - ini);
  std::vector<std::string> campos;
  for (std::size_t at = 0;;) {
    const auto bar = params.find('|', at);
    campos.push_back(params.substr(at, bar - at));
    if (bar == std::string::npos) break;
    at = bar + 1;
  }
  ASSERT_EQ(campos.size(), 8u) << params;
  std::transform(campos[5].begin(), campos[5].end(), campos[5].begin(), [](unsigned char c) { return std::toupper(c); });
  std::string semHash;
  for (std::size_t i = 0; i < 7; ++i) semHash += (i ? "|" : "") + campos[i];
  xml.replace(ini, fimQR - ini, semHash + "|" + function::Sha1Upper(semHash + kCSC));
  EXPECT_EQ(CStatProt(Autorizar(xml)), "100");
}

}  // namespace
}  // namespace tucano::test::sefaz
