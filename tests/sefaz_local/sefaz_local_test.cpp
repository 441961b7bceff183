// The local tax authority, driven as a client would: the real binary on a loopback port, curl
// with a client certificate, notes signed by the service's own signing pipeline.
#include "apoio.hpp"

namespace tucano::test::sefaz {
namespace {

// Covers the plain answer of the status service and two refusals: a request for the other
// environment (252) and an xServ value the layout does not accept (215).
TEST_F(SefazLocalTest, StatusInOperationAndItsRejections) {
  auto r = sefaz_.Soap("NFeStatusServico4", EnvelopeSoap("NFeStatusServico4", Status()));
  ASSERT_EQ(r.status, 200) << r.body;
  // Interno takes the answer out of its SOAP envelope, so the paths below and the schema check
  // start at the service's own root element.
  const std::string ret = Interno(r.body);
  EXPECT_EQ(Um(ret, "retConsStatServ/cStat"), "107");
  EXPECT_EQ(Um(ret, "retConsStatServ/xMotivo"), "Serviço em Operação");
  EXPECT_EQ(Um(ret, "retConsStatServ/cUF"), "41");
  // The time must have whole seconds and the -03:00 offset. An injected fault further down removes
  // exactly this offset.
  EXPECT_TRUE(std::regex_match(Um(ret, "retConsStatServ/dhRecbto"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d-03:00)")));
  auto xsd = testing::ValidarSchema(ret, "retConsStatServ_v4.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto;

  struct Caso {
    std::string mensagem, cStat;
  };
  for (const Caso& c : std::vector<Caso>{{Status("1"), "252"}, {Trocar(Status(), "<xServ>STATUS", "<xServ>ESTADO"), "215"}}) {
    SCOPED_TRACE(c.mensagem);
    auto rr = sefaz_.Soap("NFeStatusServico4", EnvelopeSoap("NFeStatusServico4", c.mensagem));
    EXPECT_EQ(Um(Interno(rr.body), "retConsStatServ/cStat"), c.cStat);
  }
}

TEST_F(SefazLocalTest, EndpointTablePointsEveryUFAtItsOwnAddress) {
  // The server writes this table itself, to the path given by its -servidores flag. It is what
  // tells a client which address to use for each state and service.
  const auto tabela = nlohmann::json::parse(Slurp(sefaz_.ArquivoServidores()));
  // Brazil has 26 states and the Federal District, so 27 entries.
  ASSERT_EQ(tabela.size(), 27u);
  for (const auto& [uf, servicos] : tabela.items()) {
    SCOPED_TRACE(uf);
    // The port is known only after the server has started, so the expected address is built from
    // it and not from a constant.
    const std::string base = "https://127.0.0.1:" + std::to_string(sefaz_.Porta()) + "/ws/" + uf + "/";
    EXPECT_EQ(servicos["NfeRecepcao4"], base + "NFeAutorizacao4");
    EXPECT_EQ(servicos["NfeRetRecepcao4"], base + "NFeRetAutorizacao4");
    EXPECT_EQ(servicos["NfeConsulta4"], base + "NFeConsultaProtocolo4");
    EXPECT_EQ(servicos["NfeStatusServico4"], base + "NFeStatusServico4");
    EXPECT_EQ(servicos["nfeRecepcaoEvento4"], base + "NFeRecepcaoEvento4");
    EXPECT_EQ(servicos["NfeInutilizacao4"], base + "NFeInutilizacao4");
  }
  // The loop accepts whatever keys it finds, so three states are named here to tie the table to
  // actual UF codes.
  EXPECT_TRUE(tabela.contains("BA") && tabela.contains("SP") && tabela.contains("PR"));
}

// The batch and the note have separate results: 104 says the batch was processed, and only the 100
// inside protNFe says that the note was authorised. A client has to read both.
TEST_F(SefazLocalTest, AuthorisesASignedNoteWithProtocolAndDigest) {
  const auto nota = Nota(201);
  const std::string ret = Autorizar(nota.XML);
  EXPECT_EQ(Um(ret, "retEnviNFe/cStat"), "104");
  EXPECT_EQ(Um(ret, "retEnviNFe/xMotivo"), "Lote processado");
  EXPECT_EQ(CStatProt(ret), "100") << ret;
  EXPECT_EQ(Um(ret, "protNFe/infProt/xMotivo"), "Autorizado o uso da NF-e");
  EXPECT_EQ(Um(ret, "protNFe/infProt/chNFe"), nota.Chave);
  const std::string nProt = Um(ret, "protNFe/infProt/nProt");
  EXPECT_TRUE(std::regex_match(nProt, std::regex(R"(141\d{12})"))) << nProt;
  // digVal repeats the digest of the note's own signature, which ties the protocol to that exact
  // content and not just to the key.
  EXPECT_EQ(Um(ret, "protNFe/infProt/digVal"), Um(nota.XML, "Signature/SignedInfo/Reference/DigestValue"));
  EXPECT_TRUE(std::regex_match(Um(ret, "protNFe/infProt/dhRecbto"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d-03:00)")));
  auto xsd = testing::ValidarSchema(ret, "retEnviNFe_v4.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto << ret;

  // The query returns the same protocol, byte for byte, and validates too.
  const std::string cons = Consultar(nota.Chave);
  EXPECT_EQ(Um(cons, "retConsSitNFe/cStat"), "100");
  // Cuts the protNFe element out of the first answer and looks for the same text in the query's
  // answer. The 10 is the length of the closing tag </protNFe>, so the cut includes it.
  EXPECT_NE(cons.find(ret.substr(ret.find("<protNFe"), ret.find("</protNFe>") + 10 - ret.find("<protNFe"))),
            std::string::npos);
  xsd = testing::ValidarSchema(cons, "retConsSitNFe_v4.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto << cons;
}

// Two ways of using a number twice: the same note sent again (204), and a different note with the
// same series and number (539).
TEST_F(SefazLocalTest, DuplicatesAndNumbersAlreadyUsed) {
  const auto nota = Nota(202);
  ASSERT_EQ(CStatProt(Autorizar(nota.XML)), "100");
  const std::string nProt = Um(Consultar(nota.Chave), "protNFe/infProt/nProt");

  const std::string dup = Autorizar(nota.XML);
  EXPECT_EQ(CStatProt(dup), "204");
  EXPECT_NE(Um(dup, "protNFe/infProt/xMotivo").find("Duplicidade de NF-e [nProt:" + nProt + "]"), std::string::npos);
  // A refusal issues no protocol number of its own; the original one appears just within the text
  // of xMotivo, which lets a client recover it.
  EXPECT_EQ(Quantos(dup, "protNFe/infProt/nProt"), 0u);

  const auto outra = Nota(202, "87654321");  // same series and number, another key
  ASSERT_NE(outra.Chave, nota.Chave);
  const std::string r539 = Autorizar(outra.XML);
  EXPECT_EQ(CStatProt(r539), "539");
  // The message names the key that already holds the number, so the caller can tell which note is
  // in the way.
  EXPECT_NE(Um(r539, "protNFe/infProt/xMotivo").find("[chNFe:" + nota.Chave + "]"), std::string::npos);
}

TEST_F(SefazLocalTest, RejectsWhatARealAuthorityRejects) {
  struct Caso {
    std::string nome, nfe, cStat;
    // Rows that leave the identity out are sent with the issuer's own A1 certificate; only the two
    // certificate cases give another.
    Identidade id = SefazLocal::A1();
  };
  // This note is never sent unaltered. Three of the cases are altered copies of it, so the query
  // at the end can show that no refused copy was stored.
  const auto base = Nota(203);
  std::vector<Caso> casos;
  // Text changed after signing: the digest no longer matches.
  casos.push_back({"tampered", Trocar(base.XML, "MERCEARIA BOA VISTA LTDA", "MERCEARIA BOA VISTA LTDX"), "297"});
  // The check digit of the key (the Id) is wrong.
  {
    std::string x = base.XML;
    const std::string ultimo(1, base.Chave.back());
    // Gives a digit that is sure to differ from the right one: a 9 becomes 0, and another digit
    // goes up by one, so 4 becomes 5.
    const std::string errado = ultimo == "9" ? "0" : std::string(1, static_cast<char>(ultimo[0] + 1));
    // Only the last of the 44 digits in the Id is replaced. The change also breaks the signature,
    // yet the expected code is 236 and not 297, so the key is checked before the digest.
    x = Trocar(x, "Id=\"NFe" + base.Chave, "Id=\"NFe" + base.Chave.substr(0, 43) + errado);
    casos.push_back({"check digit", x, "236"});
  }
  // Schema: an element the layout does not have.
  casos.push_back({"schema", Trocar(base.XML, "<natOp>", "<natOpX>x</natOpX><natOp>"), "225"});
  // Another issuer's transmitter certificate; one without a CNPJ.
  casos.push_back({"cnpj", Nota(204).XML, "213", Outros::Get().OutroCNPJ});
  casos.push_back({"sem cnpj", Nota(205).XML, "282", Outros::Get().SemCNPJ});
  // Production environment.
  casos.push_back({"tpAmb", Nota(206, "12345678", [](std::string s) { return Trocar(s, "<tpAmb>2</tpAmb>", "<tpAmb>1</tpAmb>"); }).XML,
                   "252"});
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    const std::string ret = Autorizar(c.nfe, {}, c.id);
    // A schema failure is reported for the whole batch, in the cStat of retEnviNFe and with no
    // protNFe at all. The other refusals concern the note and stand in its protocol.
    const std::string cStat = c.cStat == "225" ? Um(ret, "retEnviNFe/cStat") : CStatProt(ret);
    EXPECT_EQ(cStat, c.cStat) << ret;
    if (c.cStat == "225") {
      EXPECT_EQ(Quantos(ret, "protNFe"), 0u);
    }
  }
  EXPECT_EQ(Um(Consultar(base.Chave), "retConsSitNFe/cStat"), "217");
}

TEST_F(SefazLocalTest, QRCodeHashIsCheckedWithTheRegisteredCSC) {
  // Only the taxpayer's own certificate registers its CSC.
  const auto alheio = sefaz_.Pedir("POST", "/controle/csc",
                                   "{\"CNPJ\":\"" + kCNPJ + "\",\"idToken\":\"1\",\"CSC\":\"X\"}", {},
                                   Outros::Get().OutroCNPJ);
  // The control path answers with an HTTP status and a line of plain text, not with SOAP and a
  // cStat.
  EXPECT_EQ(alheio.status, 403);
  EXPECT_EQ(alheio.body, "o CSC só pode ser registrado com o certificado do próprio contribuinte\n");
  // A CSC of another value for the same id: the hash differs.
  ASSERT_EQ(sefaz_.RegistrarCSC(kCNPJ, "1", "OUTRO-CSC").status, 200);
  // The note's QR code was hashed with kCSC while the server now holds OUTRO-CSC under the same
  // id, so the hash it computes differs and the answer is 464.
  std::string ret = Autorizar(Nota(207).XML);
  EXPECT_EQ(CStatProt(ret), "464") << ret;
  // No CSC registered under the note's token id.
  auto cfg = Cfg();
  // Registering the same id again replaces the value. This puts the right CSC back, so the 462
  // below can only come from the unknown id, and note 209 can pass at the end.
  ASSERT_EQ(sefaz_.RegistrarCSC(kCNPJ, "1", kCSC).status, 200);
  std::string in = testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml");
  in = Trocar(in, "<nNF>123</nNF>", "<nNF>208</nNF>");
  // The token id is taken from the configuration when the note is signed. Changing it here makes
  // the QR code refer to id 7, for which no CSC was registered.
  cfg.NFE.IdTokenNFCe = "000007";
  ::testing::internal::CaptureStdout();
  auto nota = services::AssinarXML(in, cfg);
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(nota.has_value());
  ret = Autorizar(nota->XML);
  EXPECT_EQ(CStatProt(ret), "462") << ret;
  // With the right CSC the same kind of note is authorised.
  EXPECT_EQ(CStatProt(Autorizar(Nota(209).XML)), "100");
}

// Runs QR code layouts 2 and 3 for online and offline notes, and shows that an altered code is
// noticed in both layouts when the note is offline.
TEST_F(SefazLocalTest, QRCodeLayoutsOnlineAndOffline) {
  struct Caso {
    std::string nome, tpEmis, layout;
    bool adulterar;  // change the last character of the QR code (outside the XML signature)
    std::string cStat;
  };
  int nNF = 220;
  for (const Caso& c : std::vector<Caso>{{"2.00 offline", "9", "2", false, "100"},
                                         {"2.00 offline adulterado", "9", "2", true, "464"},
                                         {"3.00 online", "1", "3", false, "100"},
                                         {"3.00 offline", "9", "3", false, "100"},
                                         {"3.00 offline adulterado", "9", "3", true, "464"}}) {
    SCOPED_TRACE(c.nome);
    auto cfg = Cfg();
    // The layout comes from the configuration and tpEmis from the XML, so each row has to set both
    // before signing.
    cfg.NFE.QRcode = c.layout;
    std::string in = testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml");
    in = Trocar(in, "<nNF>123</nNF>", "<nNF>" + std::to_string(++nNF) + "</nNF>");
    in = Trocar(in, "<tpEmis>1</tpEmis>", "<tpEmis>" + c.tpEmis + "</tpEmis>");
    ::testing::internal::CaptureStdout();
    auto nota = services::AssinarXML(in, cfg);
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(nota.has_value()) << nota.error().Message();
    std::string xml = nota->XML;
    if (c.adulterar) {
      // The QR code is held in a CDATA section, so its last character is the one just before the
      // closing ]]>.
      const auto fim = xml.find("]]></qrCode>");
      ASSERT_NE(fim, std::string::npos);
      // Choosing B when the character is already A makes sure that the text really changes. The
      // XML signature does not cover this part, so the refusal has to come from the QR code check
      // (464) and not from the digest (297).
      xml[fim - 1] = xml[fim - 1] == 'A' ? 'B' : 'A';
    }
    const std::string ret = Autorizar(xml);
    EXPECT_EQ(CStatProt(ret), c.cStat) << ret;
  }
}

TEST_F(SefazLocalTest, QueryOfAnUnknownKeyAndOfAWrongCheckDigit) {
  // The note is built for its key and never sent, which gives a well-formed key that the server
  // does not know.
  const std::string desconhecida = Nota(210).Chave;
  std::string cons = Consultar(desconhecida);
  EXPECT_EQ(Um(cons, "retConsSitNFe/cStat"), "217");
  EXPECT_EQ(Um(cons, "retConsSitNFe/xMotivo"), "Rejeição: NF-e não consta na base de dados da SEFAZ");
  EXPECT_EQ(Quantos(cons, "protNFe"), 0u);
  const std::string errada = desconhecida.substr(0, 43) + (desconhecida.back() == '9' ? "0" : std::string(1, desconhecida.back() + 1));
  // This key is unknown as well, but the answer is 236 and not 217: the check digit is verified
  // before the key is looked up.
  EXPECT_EQ(Um(Consultar(errada), "retConsSitNFe/cStat"), "236");
}

// Follows one note from authorisation to cancellation, then tries what must be refused. The order
// matters: the wrong protocol number is tried while the note can still be cancelled, and the
// duplicate after the event is registered.
TEST_F(SefazLocalTest, CancellationRegistersOnceAndTheQueryShowsIt) {
  const auto nota = Nota(211);
  ASSERT_EQ(CStatProt(Autorizar(nota.XML)), "100");
  const std::string nProt = Um(Consultar(nota.Chave), "protNFe/infProt/nProt");

  // A protocol number that is not the note's.
  std::string ret = Cancelar(Cancelamento(nota.Chave, "141260000099999"));
  // The refused event is not kept, so the next one for the same note can still be registered.
  EXPECT_EQ(Um(ret, "retEvento/infEvento/cStat"), "222");

  ret = Cancelar(Cancelamento(nota.Chave, nProt));
  // As with a note, there are two levels: 128 for the batch of events and 135 for the event
  // itself.
  EXPECT_EQ(Um(ret, "retEnvEvento/cStat"), "128");
  EXPECT_EQ(Um(ret, "retEvento/infEvento/cStat"), "135") << ret;
  EXPECT_EQ(Um(ret, "retEvento/infEvento/xMotivo"), "Evento registrado e vinculado a NF-e");
  EXPECT_TRUE(std::regex_match(Um(ret, "retEvento/infEvento/nProt"), std::regex(R"(141\d{12})")));
  auto xsd = testing::ValidarSchema(ret, "retEnvEventoCancNFe_v1.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto << ret;

  EXPECT_EQ(Um(Cancelar(Cancelamento(nota.Chave, nProt)), "retEvento/infEvento/cStat"), "573");

  const std::string cons = Consultar(nota.Chave);
  // The overall status becomes 101, while the original protocol stays in the answer beside the
  // event. The cancellation is added to the note's record and does not replace the authorisation.
  EXPECT_EQ(Um(cons, "retConsSitNFe/cStat"), "101");
  EXPECT_EQ(Um(cons, "retConsSitNFe/xMotivo"), "Cancelamento de NF-e homologado");
  EXPECT_EQ(Um(cons, "procEventoNFe/retEvento/infEvento/cStat"), "135");
  EXPECT_EQ(Um(cons, "protNFe/infProt/nProt"), nProt);
  // The stored event still verifies with the independent verifier.
  const std::string proc = cons.substr(cons.find("<procEventoNFe"), cons.find("</procEventoNFe>") + 16 - cons.find("<procEventoNFe"));
  auto sig = testing::VerificarAssinatura(proc, "infEvento");
  EXPECT_EQ(sig.Status, 0) << sig.Texto;

  // Unknown note; another issuer's certificate; a tampered event.
  const std::string outra = Nota(212).Chave;
  EXPECT_EQ(Um(Cancelar(Cancelamento(outra, nProt)), "retEvento/infEvento/cStat"), "494");
  // The certificate is judged first: the note is already cancelled, which would give 218, yet the
  // answer is 213.
  EXPECT_EQ(Um(Cancelar(Cancelamento(nota.Chave, nProt, "2"), Outros::Get().OutroCNPJ), "retEvento/infEvento/cStat"),
            "213");
  // The text is altered after signing and the note is unknown too. The answer is 297 and not 494,
  // so the signature is verified before the note is looked up.
  EXPECT_EQ(Um(Cancelar(Trocar(Cancelamento(outra, nProt), "Cancelamento de teste", "Cancelamento de TESTE")),
               "retEvento/infEvento/cStat"),
            "297");
}

// A range of numbers can be voided only once, and a voided number and an authorised one exclude
// each other in both directions.
TEST_F(SefazLocalTest, VoidingARangeOnceAndItsConflicts) {
  std::string ret = Inutilizar(Inutilizacao(500, 510));
  EXPECT_EQ(Um(ret, "infInut/cStat"), "102") << ret;
  EXPECT_EQ(Um(ret, "infInut/xMotivo"), "Inutilização de número homologado");
  EXPECT_TRUE(std::regex_match(Um(ret, "infInut/nProt"), std::regex(R"(141\d{12})")));
  auto xsd = testing::ValidarSchema(ret, "retInutNFe_v4.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto << ret;

  // With 500 to 510 voided, the same range again gives 563 and an overlapping one, 505 to 520,
  // gives 256. A range whose start is above its end, 530 to 520, gives 224.
  EXPECT_EQ(Um(Inutilizar(Inutilizacao(500, 510)), "infInut/cStat"), "563");
  EXPECT_EQ(Um(Inutilizar(Inutilizacao(505, 520)), "infInut/cStat"), "256");
  EXPECT_EQ(Um(Inutilizar(Inutilizacao(530, 520)), "infInut/cStat"), "224");
  // The range 600 to 610 is free, so the foreign certificate is the one reason left for the
  // refusal.
  EXPECT_EQ(Um(Inutilizar(Inutilizacao(600, 610), Outros::Get().OutroCNPJ), "infInut/cStat"), "213");
  // A voided number cannot be authorised; an authorised number cannot be voided.
  EXPECT_EQ(CStatProt(Autorizar(Nota(505).XML)), "206");
  // One authorised number is enough to refuse a whole range: 700 lies between 695 and 705, so the
  // voiding below gives 241.
  ASSERT_EQ(CStatProt(Autorizar(Nota(700).XML)), "100");
  EXPECT_EQ(Um(Inutilizar(Inutilizacao(695, 705)), "infInut/cStat"), "241");
}

TEST_F(SefazLocalTest, EnvelopeAndTransportChecks) {
  struct Caso {
    std::string nome, corpo, contentType;
    int status;
    std::string contem;
  };
  // A valid request, from which the wrong ones are derived. The last row sends it unchanged, so
  // there the Content-Type alone causes the 415.
  const std::string ok = EnvelopeSoap("NFeStatusServico4", Status());
  for (const Caso& c : std::vector<Caso>{
           {"soap 1.1", Trocar(ok, "http://www.w3.org/2003/05/soap-envelope", "http://schemas.xmlsoap.org/soap/envelope/"),
            "application/soap+xml; charset=utf-8", 500, "envelope SOAP 1.2 ausente"},
           {"wsdl errado", EnvelopeSoap("NFeAutorizacao4", Status()), "application/soap+xml; charset=utf-8", 500,
            "namespace de nfeDadosMsg inválido"},
           {"mal formado", "<soap12:Envelope", "application/soap+xml; charset=utf-8", 500, "XML mal formado"},
           {"text/xml", ok, "text/xml; charset=utf-8", 415, "SOAP 1.2"}}) {
    SCOPED_TRACE(c.nome);
    auto r = sefaz_.Pedir("POST", "/ws/PR/NFeStatusServico4", c.corpo, {"Content-Type: " + c.contentType});
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.find(c.contem), std::string::npos) << r.body;
    // Transport errors also come with a SOAP fault in the body, whatever the HTTP status,
    // including the 415.
    EXPECT_NE(r.body.find("soap:Fault"), std::string::npos);
  }
  // Every service has a state in its address.
  EXPECT_EQ(sefaz_.Pedir("POST", "/ws/NFeStatusServico4", ok, {"Content-Type: application/soap+xml"}).status, 404);
  // An unknown state and an unknown service are both missing addresses, answered with 404 before
  // the envelope matters.
  EXPECT_EQ(sefaz_.SoapEm("XX", "NFeStatusServico4", ok).status, 404);
  EXPECT_EQ(sefaz_.Soap("NFeOutro4", ok).status, 404);
}

TEST_F(SefazLocalTest, ClientCertificateIsRequiredAndVerified) {
  const std::string env = EnvelopeSoap("NFeStatusServico4", Status());
  // An empty identity makes curl send no client certificate. The connection fails before there is
  // an HTTP answer, which is why the status is 0 and the curl code is not.
  auto sem = sefaz_.Soap("NFeStatusServico4", env, {}, Identidade{});
  EXPECT_NE(sem.curl, 0);
  EXPECT_EQ(sem.status, 0);
  // Here there is a certificate, but from a CA the server was not given, and the outcome is the
  // same as with none.
  auto estranha = sefaz_.Soap("NFeStatusServico4", env, {}, Outros::Get().OutraCA);
  EXPECT_NE(estranha.curl, 0);
  EXPECT_EQ(estranha.status, 0);
  // TLS 1.3 only is refused too.
  const auto tls13 = Shell("curl -sS --tlsv1.3 --cacert " + TestCerts::Get().Path("ca.pem").string() + " --cert " +
                           SefazLocal::A1().Cert + " --key " + SefazLocal::A1().Key + " -o /dev/null " +
                           sefaz_.Url("/ws/PR/NFeStatusServico4") + " 2>/dev/null");
  // 35 is curl's code for a failed TLS handshake. A missing file or a refused connection would
  // give another code, so the exact value is compared.
  EXPECT_EQ(tls13.code, 35);
  // The same request with the right identity succeeds, which shows that the failures above come
  // from the certificate or the TLS version and that the server is still running.
  EXPECT_EQ(sefaz_.Soap("NFeStatusServico4", env).status, 200);
}

// The X-Sefaz-Falha header asks for one fault on one request. For the faults on a note, a query
// follows, since what matters to a client is whether the note was stored although the answer was
// bad or never came.
TEST_F(SefazLocalTest, InjectedFaultsByHeader) {
  const std::string status = EnvelopeSoap("NFeStatusServico4", Status());
  auto r = sefaz_.Soap("NFeStatusServico4", status, {"X-Sefaz-Falha: http500"});
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("<soap:Fault>"), std::string::npos);

  r = sefaz_.Soap("NFeStatusServico4", status, {"X-Sefaz-Falha: soap-fault"});
  // HTTP 200 with a fault inside: a client that looks only at the status would take this for a
  // success.
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<soap:Fault>"), std::string::npos);
  EXPECT_EQ(r.body.find("nfeResultMsg"), std::string::npos);

  r = sefaz_.Soap("NFeStatusServico4", status, {"X-Sefaz-Falha: malformado"});
  EXPECT_EQ(r.status, 200);
  // The status is 200 again, but the body cannot be parsed as XML at all.
  EXPECT_FALSE(XPathDoc(r.body).Ok()) << r.body;

  r = sefaz_.Soap("NFeStatusServico4", status, {"X-Sefaz-Falha: dh-sem-fuso"});
  EXPECT_TRUE(std::regex_match(Um(Interno(r.body), "retConsStatServ/dhRecbto"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
  r = sefaz_.Soap("NFeStatusServico4", status, {"X-Sefaz-Falha: cstat4"});
  EXPECT_EQ(Um(Interno(r.body), "retConsStatServ/cStat"), "1999");

  r = sefaz_.Soap("NFeStatusServico4", status, {"X-Sefaz-Falha: explodir"});
  // An unknown fault name is an error and not ignored, so a misspelt name in a test cannot pass as
  // a normal answer.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "falha desconhecida: \"explodir\"\n");

  // Dropped after the request was read: no answer, but the note was authorised.
  const auto n1 = Nota(301);
  r = sefaz_.Soap("NFeAutorizacao4", EnvelopeSoap("NFeAutorizacao4", Lote(n1.XML)), {"X-Sefaz-Falha: derrubar"});
  // 52 is curl's code for an empty reply: the connection was made and closed with nothing sent
  // back.
  EXPECT_EQ(r.curl, 52) << r.body;
  EXPECT_EQ(Um(Consultar(n1.Chave), "retConsSitNFe/cStat"), "100");

  // Late answer: the client gives up, the note was authorised all the same.
  const auto n2 = Nota(302);
  r = sefaz_.Soap("NFeAutorizacao4", EnvelopeSoap("NFeAutorizacao4", Lote(n2.XML)), {"X-Sefaz-Falha: atraso=3000"},
                  SefazLocal::A1(), 1);
  // 28 is curl's timeout code. The answer is delayed by 3000 ms and the last argument of the call
  // limits curl to 1 second.
  EXPECT_EQ(r.curl, 28);
  EXPECT_EQ(Um(Consultar(n2.Chave), "retConsSitNFe/cStat"), "100");

  // 104 without a protocol: the protocol is found by the query.
  const auto n3 = Nota(303);
  std::string ret = Autorizar(n3.XML, {"X-Sefaz-Falha: lote104"});
  EXPECT_EQ(Um(ret, "retEnviNFe/cStat"), "104");
  EXPECT_EQ(Quantos(ret, "protNFe"), 0u);
  EXPECT_EQ(Um(Consultar(n3.Chave), "protNFe/infProt/cStat"), "100");

  // A protocol number of 17 digits, kept as answered.
  const auto n4 = Nota(304);
  ret = Autorizar(n4.XML, {"X-Sefaz-Falha: nprot17"});
  const std::string nProt = Um(ret, "protNFe/infProt/nProt");
  // 141 and 14 more digits make 17, two more than the usual 15. The query below must return the
  // same 17, so nothing on the way may shorten the number.
  EXPECT_TRUE(std::regex_match(nProt, std::regex(R"(141\d{14})"))) << nProt;
  EXPECT_EQ(Um(Consultar(n4.Chave), "protNFe/infProt/nProt"), nProt);

  // A 4-digit status: the note is refused and not stored.
  const auto n5 = Nota(305);
  EXPECT_EQ(CStatProt(Autorizar(n5.XML, {"X-Sefaz-Falha: cstat4"})), "1999");
  // Unlike the dropped and the late answers, this fault replaces the result itself, so the query
  // does not find the note.
  EXPECT_EQ(Um(Consultar(n5.Chave), "retConsSitNFe/cStat"), "217");

  // HTTP 500 processes nothing.
  const auto n6 = Nota(306);
  r = sefaz_.Soap("NFeAutorizacao4", EnvelopeSoap("NFeAutorizacao4", Lote(n6.XML)), {"X-Sefaz-Falha: http500"});
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Um(Consultar(n6.Chave), "retConsSitNFe/cStat"), "217");
}

TEST_F(SefazLocalTest, FaultsProgrammedByTheControlPath) {
  const std::string status = EnvelopeSoap("NFeStatusServico4", Status());
  // Arguments: the fault, the service it applies to and how many times. Without the last two it
  // applies to every service until it is cleared.
  ASSERT_EQ(sefaz_.ProgramarFalha("http500", "NFeStatusServico4", 1).status, 200);
  // Another service is not affected; the programmed one fails once.
  EXPECT_EQ(Um(Consultar(Nota(401).Chave), "retConsSitNFe/cStat"), "217");
  EXPECT_EQ(sefaz_.Soap("NFeStatusServico4", status).status, 500);
  EXPECT_EQ(sefaz_.Soap("NFeStatusServico4", status).status, 200);

  ASSERT_EQ(sefaz_.ProgramarFalha("soap-fault").status, 200);  // every service until cleared
  // Asked twice to show that a fault programmed without a count is not used up by the first
  // request.
  EXPECT_NE(sefaz_.Soap("NFeStatusServico4", status).body.find("soap:Fault"), std::string::npos);
  EXPECT_NE(sefaz_.Soap("NFeStatusServico4", status).body.find("soap:Fault"), std::string::npos);
  // Has to be cleared here, or the status request below would get the fault again instead of 107.
  ASSERT_EQ(sefaz_.LimparFalhas().status, 200);
  EXPECT_EQ(Um(Interno(sefaz_.Soap("NFeStatusServico4", status).body), "retConsStatServ/cStat"), "107");

  // The value of the fault is checked when it is programmed, not when it would first be used. The
  // same holds for the name of the service below.
  auto bad = sefaz_.ProgramarFalha("atraso=x");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "atraso inválido: \"x\"\n");
  EXPECT_EQ(sefaz_.ProgramarFalha("http500", "NFeOutro4").status, 400);
}

TEST(SefazLocalEstado, StateSurvivesARestart) {
  TempDir dir;
  const fs::path estado = dir.Path() / "estado";
  // Built once, before either server starts, so that the second server receives the very same
  // bytes and must recognise the key from what the first one saved.
  const auto nota = Nota(801);
  std::string nProt, protNFe;
  {
    // The braces end this server's lifetime before the directory is inspected and opened by the
    // second one. nProt is declared outside because it is compared after the restart.
    SefazLocal sefaz(estado);
    ASSERT_EQ(sefaz.RegistrarCSC(kCNPJ, "1", kCSC).status, 200);
    auto r = sefaz.Soap("NFeAutorizacao4", EnvelopeSoap("NFeAutorizacao4", Lote(nota.XML)));
    const std::string ret = Interno(r.body);
    ASSERT_EQ(Um(ret, "protNFe/infProt/cStat"), "100") << ret;
    nProt = Um(ret, "protNFe/infProt/nProt");
    auto inut = sefaz.Soap("NFeInutilizacao4", EnvelopeSoap("NFeInutilizacao4", Inutilizacao(900, 901)));
    ASSERT_EQ(Um(Interno(inut.body), "infInut/cStat"), "102");
  }
  // Every record is a whole JSON file; no temporary file is left behind.
  std::size_t arquivos = 0;
  for (const auto& e : fs::recursive_directory_iterator(estado)) {
    if (!e.is_regular_file()) continue;
    ++arquivos;
    EXPECT_EQ(e.path().extension(), ".json") << e.path();
    // With nullptr and false the parser reports bad JSON as a discarded value and does not throw,
    // so a half-written file fails here with its path in the message.
    EXPECT_FALSE(nlohmann::json::parse(Slurp(e.path()), nullptr, false).is_discarded()) << e.path();
  }
  EXPECT_EQ(arquivos, 3u);  // the note, the range, the CSC
  // The CSC is a secret shared with the taxpayer, so users outside the file's owner and group must
  // not be able to read it.
  EXPECT_EQ(fs::status(estado / "csc.json").permissions() & fs::perms::others_read, fs::perms::none);

  SefazLocal sefaz(estado);
  auto cons = sefaz.Soap("NFeConsultaProtocolo4", EnvelopeSoap("NFeConsultaProtocolo4", Consulta(nota.Chave)));
  EXPECT_EQ(Um(Interno(cons.body), "protNFe/infProt/nProt"), nProt);
  auto dup = sefaz.Soap("NFeAutorizacao4", EnvelopeSoap("NFeAutorizacao4", Lote(nota.XML)));
  // The duplicate is recognised from the stored note, as this process has not authorised anything
  // yet. The voided range below works in the same way.
  EXPECT_EQ(Um(Interno(dup.body), "protNFe/infProt/cStat"), "204");
  auto inut = sefaz.Soap("NFeInutilizacao4", EnvelopeSoap("NFeInutilizacao4", Inutilizacao(900, 901)));
  EXPECT_EQ(Um(Interno(inut.body), "infInut/cStat"), "563");
  // New protocols continue after the stored ones.
  auto nova = sefaz.Soap("NFeAutorizacao4", EnvelopeSoap("NFeAutorizacao4", Lote(Nota(802).XML)));
  // Compared as numbers; 15 digits fit easily in a long long. No CSC is registered with this
  // server, so an authorisation of note 802 also depends on the one read back from the directory;
  // a refusal has no nProt, and stoll would throw on the empty text.
  EXPECT_GT(std::stoll(Um(Interno(nova.body), "protNFe/infProt/nProt")), std::stoll(nProt));
}

TEST(SefazLocalLinhaDeComando, RefusesMissingFlagsAndBadFiles) {
  TempDir dir;
  const auto& c = TestCerts::Get();
  struct Caso {
    std::vector<std::string> args;
    // Exit code 2 stands for a wrong command line and 1 for a start that failed on a file, such as
    // a certificate that cannot be loaded.
    int code;
    std::string stderrContem;
  };
  const std::string cert = c.Path("server.pem").string(), key = c.Path("server.key").string(),
                    ca = c.Path("ca.pem").string(), st = (dir.Path() / "st").string(),
                    sv = (dir.Path() / "sv.json").string();
  // Apart from the unknown flag, each row is a full command line with a single thing wrong, so the
  // message can have one cause only.
  for (const Caso& k : std::vector<Caso>{
           {{"-port", "0", "-cert", cert, "-key", key, "-ca", ca, "-state", st}, 2, "flag obrigatória ausente: -servidores"},
           {{"-porta", "0"}, 2, "flag desconhecida: -porta"},
           {{"-port", "x", "-cert", cert, "-key", key, "-ca", ca, "-state", st, "-servidores", sv}, 2, "porta inválida: x"},
           {{"-port", "0", "-cert", cert + ".nao", "-key", key, "-ca", ca, "-state", st, "-servidores", sv},
            1,
            "erro ao carregar o certificado"},
           {{"-port", "0", "-cert", cert, "-key", key, "-ca", ca, "-state", st, "-servidores",
             (dir.Path() / "nao-existe" / "sv.json").string()},
            1,
            "erro ao escrever a tabela de servidores"},
       }) {
    SCOPED_TRACE(k.stderrContem);
    const fs::path out = dir.Path() / "o", err = dir.Path() / "e";
    pid_t pid = Spawn(TUCANO_SEFAZ_LOCAL_EXE, k.args, dir.Path(), out, err);
    int status = 0;
    // Waits without a time limit, which relies on the program ending by itself. If a row were
    // accepted, the server would go on running and the test would hang here.
    waitpid(pid, &status, 0);
    EXPECT_EQ(ExitStatus(status), k.code);
    // The message is searched for within stderr and not compared whole, so further text such as a
    // system error may surround it.
    EXPECT_NE(Slurp(err).find(k.stderrContem), std::string::npos) << Slurp(err);
  }
}

}  // namespace
}  // namespace tucano::test::sefaz
