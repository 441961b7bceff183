// The checks a real authority makes on a note's content, its address, its signer and the
// times of a cancellation, against the real binary with every check on (and with the flags
// that widen or relax them).
#include <chrono>
#include <thread>

#include "apoio.hpp"

namespace tucano::test::sefaz {
namespace {

// A signing identity under the test CA, as a PKCS#12 file: the subject's CN and, when given,
// the ICP-Brasil otherName 2.16.76.1.3.3 (the company's CNPJ) among its alternative names.
std::string Pfx(const std::string& nome, const std::string& cn, const std::string& cnpjOtherName) {
  // The key, the request and the certificate are made inside the test CA's own directory, because
  // the command refers to ca.pem and ca.key by bare name. nome becomes the stem of each file, so
  // two identities need two different names or the second overwrites the first.
  const auto d = TestCerts::Get().Dir().string();
  std::string ext = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n";
  // An empty cnpjOtherName leaves the whole subjectAltName line out, so the certificate has no
  // alternative names and the CN is the one place left for a CNPJ.
  if (!cnpjOtherName.empty()) {
    ext += "subjectAltName=otherName:2.16.76.1.3.3;PRINTABLESTRING:" + cnpjOtherName + ",email:nfe@example.com.br\n";
  }
  WriteText(fs::path(d) / (nome + ".ext"), ext);
  // Three openssl steps joined by &&: a new key with its request, a certificate signed by the CA
  // with the extensions just written, and the PKCS#12 bundle of key, certificate and CA. A failing
  // step stops the chain and its status reaches the check below.
  const std::string cmd = "cd " + d + " && openssl req -newkey rsa:2048 -nodes -keyout " + nome + ".key -out " + nome +
                          ".csr -subj '/CN=" + cn + "' 2>/dev/null && openssl x509 -req -in " + nome +
                          ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " + nome + ".pem -days 30 -extfile " +
                          nome + ".ext 2>/dev/null && openssl pkcs12 -export -inkey " + nome + ".key -in " + nome +
                          ".pem -certfile ca.pem -passout pass:" + TestCerts::Get().Senha() + " -out " + nome + ".pfx";
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in a
  // function that returns a string. After a failure the caller still gets whatever the file read
  // yields.
  EXPECT_EQ(testing::Executar(cmd).Status, 0) << cmd;
  return testing::LerArquivo(d + "/" + nome + ".pfx");
}

// Compares the same time shifts for an online note (tpEmis 1) and an offline one (tpEmis 9).
// Online, 240 seconds late passes and 600 is refused with 704. Offline, 600 seconds late passes
// too, and 25 hours late is still authorised, but with 150 instead of 100. A date 600 seconds
// ahead is refused for both.
TEST_F(SefazLocalTest, EmissionWindowOfAnOnlineNFCe) {
  struct Caso {
    std::string nome;
    std::int64_t deslocamento;  // seconds from now
    std::string tpEmis, cStat;
  };
  int nNF = 2000;
  for (const Caso& c : std::vector<Caso>{{"10 minutes ahead", 600, "1", "703"},
                                         {"10 minutes late", -600, "1", "704"},
                                         {"4 minutes late", -240, "1", "100"},
                                         {"offline, 10 minutes ahead", 600, "9", "703"},
                                         {"offline, 10 minutes late", -600, "9", "100"},
                                         {"offline, 25 hours late", -25 * 3600, "9", "150"}}) {
    SCOPED_TRACE(c.nome);
    // Each case takes the next number, 2001 to 2006, so that none is answered as a number already
    // used. The edits are made through Nota and not on its signed result, where they would break
    // the digest.
    const auto nota = Nota(++nNF, "12345678", [&](std::string s) {
      s = Trocar(s, "<tpEmis>1</tpEmis>", "<tpEmis>" + c.tpEmis + "</tpEmis>");
      return std::regex_replace(s, std::regex("<dhEmi>[^<]*</dhEmi>"), "<dhEmi>" + DataHora(c.deslocamento) + "</dhEmi>");
    });
    const std::string ret = Autorizar(nota.XML);
    EXPECT_EQ(CStatProt(ret), c.cStat) << ret;
    // 150 counts as an authorisation: the answer carries a protocol number, the later query
    // repeats the 150, and the reply must still fit the schema.
    if (c.cStat == "150") {
      EXPECT_EQ(Um(ret, "protNFe/infProt/xMotivo"), "Autorizado o uso da NF-e, autorização fora de prazo");
      EXPECT_FALSE(Um(ret, "protNFe/infProt/nProt").empty());
      EXPECT_EQ(Um(Consultar(nota.Chave), "protNFe/infProt/cStat"), "150");
      auto xsd = testing::ValidarSchema(ret, "retEnviNFe_v4.00.xsd");
      EXPECT_EQ(xsd.Status, 0) << xsd.Texto << ret;
    }
  }
}

// Plain TEST without the fixture, since the flags are given when a server is started and each
// block needs its own set. The braces end one server's lifetime before the next begins.
TEST(SefazLocalJanela, WidenedOrRelaxedForFixturesOfAFixedDate) {
  // Issued 15 minutes ago: later than the 10 minutes refused under the default window, yet inside
  // the 20 minutes that the first block allows.
  const auto tarde = [](int nNF) {
    return Nota(nNF, "12345678", [](std::string s) {
      return std::regex_replace(s, std::regex("<dhEmi>[^<]*</dhEmi>"), "<dhEmi>" + DataHora(-15 * 60) + "</dhEmi>");
    });
  };
  const auto fixa = [](int nNF) {  // the sample's own date, 2024-03-15, and its own texts
    std::string in = testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml");
    // Signed again after signing wrote the homologation text, to keep the shop's own first item.
    return Reassinada(Assinada(Trocar(in, "<nNF>123</nNF>", "<nNF>" + std::to_string(nNF) + "</nNF>")).XML,
                      [](std::string s) {
                        return Trocar(s, "<xProd>NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL</xProd>",
                                      "<xProd>CAFE TORRADO E MOIDO 500G</xProd>");
                      });
  };
  // Each new server has to be given the CSC before the note arrives, because the hash in the
  // note's QR code is checked against it and a missing CSC would be refused with 462 before the
  // window could be observed.
  const auto autorizar = [](const SefazLocal& s, const std::string& nfe) {
    EXPECT_EQ(s.RegistrarCSC(kCNPJ, "000001", kCSC).status, 200);
    return Um(Interno(s.Soap("NFeAutorizacao4", EnvelopeSoap("NFeAutorizacao4", Lote(nfe))).body), "protNFe/infProt/cStat");
  };
  {
    SefazLocal largo({}, {"-janela-emissao", "20"});
    EXPECT_EQ(autorizar(largo, tarde(2101).XML), "100");
  }
  {
    SefazLocal relaxado({}, {"-relaxar", "janela-emissao,textos-homologacao"});
    EXPECT_EQ(autorizar(relaxado, fixa(2102)), "100");
  }
  {
    // This note has both an old date and a shop's own item text. The answer is 704 and not 373, so
    // the date is judged before the texts; the next block relaxes the date alone and the 373
    // appears.
    SefazLocal estrito({}, {});
    EXPECT_EQ(autorizar(estrito, fixa(2103)), "704");
  }
  {
    SefazLocal semJanela({}, {"-relaxar", "janela-emissao"});
    EXPECT_EQ(autorizar(semJanela, fixa(2104)), "373");  // the texts are still checked
  }
}

// The name of the first item and the name of the consumer are compared with fixed texts in the
// test environment, each with its own code. A note without a consumer passes, as there is no name
// to compare.
TEST_F(SefazLocalTest, HomologationTexts) {
  struct Caso {
    std::string nome;
    std::function<std::string(std::string)> editar;
    std::string cStat;
  };
  for (const Caso& c : std::vector<Caso>{
           {"first item", [](std::string s) {
              return Trocar(s, "<xProd>NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL</xProd>",
                            "<xProd>CAFE TORRADO E MOIDO 500G</xProd>");
            }, "373"},
           {"consumer's name", [](std::string s) {
              return Trocar(s, "<xNome>NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL</xNome>",
                            "<xNome>MARIA DA SILVA</xNome>");
            }, "598"},
           {"no consumer", [](std::string s) {
              // [\s\S] is used because a dot does not match a line break in this regex grammar,
              // and the dest element spans several lines.
              return std::regex_replace(s, std::regex("<dest>[\\s\\S]*</dest>"), "");
            }, "100"},
           {"a later item keeps its own text", [](std::string s) {
              return Trocar(s, "<xProd>LEITE UHT INTEGRAL 1L</xProd>", "<xProd>LEITE UHT</xProd>");
            }, "100"}}) {
    SCOPED_TRACE(c.nome);
    // Static, so the counter is initialised once and goes on from case to case: 2201, 2202, 2203,
    // 2204. A plain local would start again at 2200 each time, and the last case would reuse the
    // number the third had authorised.
    static int nNF = 2200;
    // The edit is applied to a note that is already signed, then signed again. Signing writes the
    // homologation texts itself, so an edit made earlier would be overwritten.
    const std::string ret = Autorizar(Reassinada(Nota(++nNF).XML, c.editar));
    EXPECT_EQ(CStatProt(ret), c.cStat) << ret;
    if (c.cStat == "373") {
      EXPECT_EQ(Um(ret, "protNFe/infProt/xMotivo"),
                "Rejeição: Descrição do primeiro item diferente de NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - "
                "SEM VALOR FISCAL [nItem:1]");
    }
  }
}

// Sends messages of a PR issuer to the SP address. Each is refused for the wrong state, with 226,
// or 250 in the case of an event.
TEST_F(SefazLocalTest, EachStateAtItsOwnAddress) {
  const auto nota = Nota(2300);
  const std::string status41 = Status();
  struct Caso {
    std::string nome, servico, mensagem, xpath, cStat;
  };
  // The cancellation names a note that has not been authorised yet, and the answer is still 250
  // and not 494, so the state is checked before the note is looked up.
  for (const Caso& c : std::vector<Caso>{
           {"note", "NFeAutorizacao4", Lote(nota.XML), "protNFe/infProt/cStat", "226"},
           {"status", "NFeStatusServico4", status41, "retConsStatServ/cStat", "226"},
           {"query", "NFeConsultaProtocolo4", Consulta(nota.Chave), "retConsSitNFe/cStat", "226"},
           {"event", "NFeRecepcaoEvento4", Cancelamento(nota.Chave, "141260000000001"), "retEvento/infEvento/cStat",
            "250"},
           {"voiding", "NFeInutilizacao4", Inutilizacao(2310, 2311), "infInut/cStat", "226"}}) {
    SCOPED_TRACE(c.nome);
    const auto r = sefaz_.SoapEm("SP", c.servico, EnvelopeSoap(c.servico, c.mensagem));
    // A refusal by the rules is an ordinary answer: HTTP 200 with the cStat inside the result,
    // unlike a bad envelope, which gives a SOAP fault.
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string ret = Interno(r.body);
    EXPECT_EQ(Um(ret, c.xpath), c.cStat) << ret;
    EXPECT_NE(ret.find("Rejeição: "), std::string::npos);
  }
  // Nothing of PR was stored by SP; at its own address the note is authorised.
  EXPECT_EQ(CStatProt(Autorizar(nota.XML)), "100");
}

TEST_F(SefazLocalTest, SignerIsTheIssuerByItsICPBrasilCNPJ) {
  struct Caso {
    std::string nome, cn, otherName, cStat;
  };
  int nNF = 2400;
  // 12345678000276 and the issuer's 12345678000195 share their first eight digits, 12345678, and
  // differ in the branch part, so a branch may sign for the issuer. 99888777000166 has another
  // root and is refused with 213.
  for (const Caso& c : std::vector<Caso>{
           // The otherName names the company; the CN is only the fallback.
           {"otherName of another company", "EMPRESA TESTE LTDA:12345678000195", "99888777000166", "213"},
           {"otherName of the issuer", "OUTRO NOME:99888777000166", "12345678000195", "100"},
           {"another branch of the issuer", "EMPRESA TESTE LTDA", "12345678000276", "100"},
           {"only the CN, another company", "OUTRA EMPRESA:99888777000166", "", "213"},
           {"no CNPJ at all", "SEM CNPJ", "", "292"}}) {
    SCOPED_TRACE(c.nome);
    auto cfg = Cfg();
    // nNF is read here before it is incremented two lines below, so the file for note 2401 is
    // sig2400. What matters is that each case gets a file name of its own.
    cfg.NFE.Certificado = Pfx("sig" + std::to_string(nNF), c.cn, c.otherName);
    // Only the signing certificate is changed; the transmission keeps its usual one. A 213 here
    // therefore speaks of the signer and not of the TLS client.
    const std::string ret = Autorizar(Assinada(Amostra(++nNF), cfg).XML);
    EXPECT_EQ(CStatProt(ret), c.cStat) << ret;
  }
}

TEST_F(SefazLocalTest, TotalsAndPayments) {
  struct Caso {
    std::string nome, de, para, cStat;
  };
  int nNF = 2500;
  // Several patterns include the tag that follows, such as vFrete after vProd, to pick the value
  // in the totals and not the same element inside an item. They depend on the line breaks and
  // indentation of the sample.
  for (const Caso& c : std::vector<Caso>{
           {"vProd of the total", "<vProd>81.92</vProd>\n      <vFrete>", "<vProd>81.93</vProd>\n      <vFrete>", "564"},
           {"vDesc of the total", "<vDesc>0.00</vDesc>", "<vDesc>1.00</vDesc>", "537"},
           {"vBC of ICMS", "<vBC>81.92</vBC>\n      <vICMS>", "<vBC>81.90</vBC>\n      <vICMS>", "531"},
           {"vICMS", "<vICMS>15.97</vICMS>", "<vICMS>15.98</vICMS>", "532"},
           {"vNF", "<vNF>81.92</vNF>", "<vNF>81.91</vNF>", "610"},
           {"payments below vNF", "<vPag>31.92</vPag>", "<vPag>31.90</vPag>", "865"},
           {"payments above vNF without change", "<vPag>31.92</vPag>", "<vPag>31.95</vPag>", "866"},
           {"wrong change", "<vPag>31.92</vPag>\n      <card>", "<vPag>31.95</vPag>\n      <card>", "869"},
           {"right change", "<vPag>31.92</vPag>\n      <card>", "<vPag>31.95</vPag>\n      <card>", "100"}}) {
    SCOPED_TRACE(c.nome);
    const auto nota = Nota(++nNF, "12345678", [&](std::string s) {
      s = Trocar(s, c.de, c.para);
      // The two change cases share the same payment edit and are told apart by name, so renaming
      // one in the table needs the same change here. Paying 31.95 instead of 31.92 exceeds vNF by
      // 0.03: a vTroco of 0.05 gives 869, and 0.03 is accepted.
      if (c.nome == "wrong change") s = Trocar(s, "</detPag>\n  </pag>", "</detPag>\n    <vTroco>0.05</vTroco>\n  </pag>");
      if (c.nome == "right change") s = Trocar(s, "</detPag>\n  </pag>", "</detPag>\n    <vTroco>0.03</vTroco>\n  </pag>");
      return s;
    });
    const std::string ret = Autorizar(nota.XML);
    EXPECT_EQ(CStatProt(ret), c.cStat) << ret;
  }
}

TEST_F(SefazLocalTest, CancellationTimesAndACancelledNote) {
  const auto nota = Nota(2600);
  ASSERT_EQ(CStatProt(Autorizar(nota.XML)), "100");
  // A cancellation must quote the protocol number of the authorisation, so it is fetched by a
  // query first.
  const std::string nProt = Um(Consultar(nota.Chave), "protNFe/infProt/nProt");
  struct Caso {
    std::string nome, dhEvento, cStat;
  };
  for (const Caso& c : std::vector<Caso>{{"before the emission", DataHora(-3600), "577"},
                                         {"in the future", DataHora(600), "578"}}) {
    SCOPED_TRACE(c.nome);
    // Both refusals leave no event behind: the cancellation sent after the loop for the same note
    // is registered with 135, not refused as a duplicate.
    const std::string ret = Cancelar(Cancelamento(nota.Chave, nProt, "1", kCNPJ, c.dhEvento));
    EXPECT_EQ(Um(ret, "retEvento/infEvento/cStat"), c.cStat) << ret;
  }
  const std::string ok = Cancelar(Cancelamento(nota.Chave, nProt));
  EXPECT_EQ(Um(ok, "retEvento/infEvento/cStat"), "135") << ok;
  // The same event again is a duplicate; another cancellation of a cancelled note is 218.
  EXPECT_EQ(Um(Cancelar(Cancelamento(nota.Chave, nProt)), "retEvento/infEvento/cStat"), "573");
  // The "2" makes this a different event from the one registered, so the duplicate check does not
  // answer first and the state of the note decides.
  const std::string cancelada = Cancelar(Cancelamento(nota.Chave, nProt, "2"));
  EXPECT_EQ(Um(cancelada, "retEvento/infEvento/cStat"), "218") << cancelada;
  EXPECT_EQ(Um(cancelada, "retEvento/infEvento/xMotivo"), "Rejeição: NF-e já está cancelada na base de dados da SEFAZ");
}

TEST(SefazLocalCancelamento, DeadlineAndEventsBeforeTheAuthorisation) {
  // A window of 20 minutes lets a note issued 15 minutes ago in; a deadline of 0 minutes
  // makes any later cancellation late.
  SefazLocal sefaz({}, {"-janela-emissao", "20", "-prazo-cancelamento", "0"});
  ASSERT_EQ(sefaz.RegistrarCSC(kCNPJ, "000001", kCSC).status, 200);
  const auto nota = Nota(2700, "12345678", [](std::string s) {
    return std::regex_replace(s, std::regex("<dhEmi>[^<]*</dhEmi>"), "<dhEmi>" + DataHora(-15 * 60) + "</dhEmi>");
  });
  const std::string ret = Interno(sefaz.Soap("NFeAutorizacao4", EnvelopeSoap("NFeAutorizacao4", Lote(nota.XML))).body);
  ASSERT_EQ(Um(ret, "protNFe/infProt/cStat"), "100") << ret;
  const std::string nProt = Um(ret, "protNFe/infProt/nProt");
  // The timestamps have whole seconds. With a deadline of 0 minutes, a cancellation in the same
  // second as the authorisation would not be late, so the test waits a little more than one
  // second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto cancelar = [&](const std::string& dhEvento) {
    return Um(Interno(sefaz.Soap("NFeRecepcaoEvento4",
                                 EnvelopeSoap("NFeRecepcaoEvento4", Cancelamento(nota.Chave, nProt, "1", kCNPJ, dhEvento)))
                          .body),
              "retEvento/infEvento/cStat");
  };
  EXPECT_EQ(cancelar(DataHora()), "501");

  // A second server with the default deadline and its own state: the same signed note is accepted
  // again with 100, where the first server would answer that it is a duplicate.
  SefazLocal outra({}, {"-janela-emissao", "20"});
  ASSERT_EQ(outra.RegistrarCSC(kCNPJ, "000001", kCSC).status, 200);
  const std::string ret2 = Interno(outra.Soap("NFeAutorizacao4", EnvelopeSoap("NFeAutorizacao4", Lote(nota.XML))).body);
  ASSERT_EQ(Um(ret2, "protNFe/infProt/cStat"), "100") << ret2;
  const std::string nProt2 = Um(ret2, "protNFe/infProt/nProt");
  // Same as above but for the second server, quoting nProt2, the protocol number that this server
  // issued.
  const auto cancelar2 = [&](const std::string& dhEvento) {
    return Um(Interno(outra.Soap("NFeRecepcaoEvento4",
                                 EnvelopeSoap("NFeRecepcaoEvento4", Cancelamento(nota.Chave, nProt2, "1", kCNPJ, dhEvento)))
                          .body),
              "retEvento/infEvento/cStat");
  };
  // After the emission but 10 minutes before the authorisation of a note issued online.
  EXPECT_EQ(cancelar2(DataHora(-10 * 60)), "579");
  // The note was issued 15 minutes ago, so 16 minutes ago falls before the emission, with a minute
  // to spare. The accepted cancellation comes last, because once it is registered the note is
  // cancelled and the other two times could not be tried on it.
  EXPECT_EQ(cancelar2(DataHora(-16 * 60)), "577");
  EXPECT_EQ(cancelar2(DataHora()), "135");
}

}  // namespace
}  // namespace tucano::test::sefaz
