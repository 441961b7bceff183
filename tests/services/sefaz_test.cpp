// The client and the five operations against a stand-in authority on loopback that requires
// the client certificate (mutual TLS 1.2).
#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include <openssl/pem.h>

#include "client/http_client.hpp"
#include "function/certificado.hpp"
#include "model/time.hpp"
#include "model/xml.hpp"
#include "services/assinar_xml.hpp"
#include "services/cancelar.hpp"
#include "services/consulta.hpp"
#include "services/envia_xml.hpp"
#include "services/inutilizar.hpp"
#include "services/pre_envio.hpp"
#include "soap/envelope.hpp"
#include "support/sefaz_fake.hpp"
#include "support/xml_oracles.hpp"

namespace tucano::services {
namespace {

namespace fs = std::filesystem;
using testing::LerArquivo;
using testing::ModoAutorizacao;
using testing::SefazFake;
using testing::TestCerts;

// Gives each test its own temporary directory, a running fake authority and a configuration that
// points to it. Tests change cfg_ or the fake's mode freely, because SetUp builds both again.
class Sefaz : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so it needs a modifiable buffer of
    // our own and dir_ is set from it afterwards.
    std::string t = (fs::temp_directory_path() / "tucano-sefaz-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    fake_ = std::make_unique<SefazFake>(dir_);
    cfg_ = fake_->Config(dir_);
    ::testing::internal::CaptureStdout();  // the exchanges are printed; keep the test output short
  }
  void TearDown() override {
    // The capture ends before anything else, otherwise the text printed on failure would go into
    // it as well.
    const std::string saida = ::testing::internal::GetCapturedStdout();
    if (HasFailure()) std::cout << saida;  // the failure messages were captured with it
    // The fake was built on dir_, so it is destroyed before the directory is removed.
    fake_.reset();
    fs::remove_all(dir_);
  }
  // Logs are kept in a directory per CNPJ; the one here is the CNPJ of the test certificate and
  // configuration.
  std::string Log(const std::string& nome) const { return (dir_ / "log" / "12345678000195" / nome).string(); }
  NotaAssinada Assinar(const std::string& de = {}, const std::string& para = {}) {
    std::string in = LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml");
    // Replaces the first occurrence. A text that is not in the sample makes replace throw
    // out_of_range, so a case cannot silently run on an unedited note.
    if (!de.empty()) in.replace(in.find(de), de.size(), para);
    auto r = AssinarXML(in, cfg_);
    EXPECT_TRUE(r.has_value()) << r.error().Message();
    return *r;
  }

  fs::path dir_;
  std::unique_ptr<SefazFake> fake_;
  config::ConfigNfce cfg_;
};

TEST_F(Sefaz, StatusOverMutualTLSWithTheExactEnvelope) {
  const soap::AjusteRequisicao ajustes[] = {soap::UserAgentPadrao()};
  auto r = ConsultaStatServ(cfg_, ajustes);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Ret.CStat, 107);  // the answer came gzip-encoded
  EXPECT_EQ(r->Ret.XMotivo, "Serviço em Operação");
  EXPECT_NE(r->XML.find("<retConsStatServ"), std::string::npos);

  auto ps = fake_->Pedidos("/status");
  // Stops the test before ps[0] is read when the number of requests is not one; the same guard
  // precedes the other uses of ps[0].
  ASSERT_EQ(ps.size(), 1u);
  const auto& p = ps[0];
  EXPECT_EQ(p.ClienteCN, "EMPRESA TESTE LTDA:12345678000195");
  EXPECT_EQ(p.Metodo, "POST");
  const std::string ns = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4";
  // The whole body is compared, so a change in spacing, attribute order or namespace shows up. cUF
  // is 35 because the fake's configuration is for SP.
  EXPECT_EQ(p.Corpo, *soap::GetSoapEnvelope(R"(<consStatServ xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00">)"
                                            R"(<tpAmb>2</tpAmb><cUF>35</cUF><xServ>STATUS</xServ></consStatServ>)",
                                            ns));
  EXPECT_EQ(*p.Cabecalho("soapaction"), ns + "/nfeStatusServicoNF");
  EXPECT_EQ(*p.Cabecalho("content-type"), "application/soap+xml; charset=utf-8");
  // This value comes from the adjustment passed in the call, which shows that adjustments reach
  // the request that is sent.
  EXPECT_EQ(*p.Cabecalho("user-agent"), "MyUA/1.0");
  EXPECT_EQ(*p.Cabecalho("access-control-allow-origin"), "*");
  EXPECT_EQ(*p.Cabecalho("accept-encoding"), "gzip");
  EXPECT_EQ(*p.Cabecalho("content-length"), std::to_string(p.Corpo.size()));
  // Cabecalho returns a null pointer for a header that was not sent, which is how absence is
  // tested.
  EXPECT_EQ(p.Cabecalho("proxy-connection"), nullptr);
}

TEST_F(Sefaz, ServerNotTrustedOrNotForThisHostIsRefused) {
  const auto& c = TestCerts::Get();
  struct Caso {
    const char* nome;
    std::string cert, key, ca;
  } casos[] = {
      {"autoassinado fora da confiança", c.Path("ec.pem").string(), c.Path("ec.key").string(), c.Path("ca.pem").string()},
      {"certificado de outro nome", c.Path("a1.pem").string(), c.Path("a1.key").string(), c.Path("ca.pem").string()},
      {"servidor exige outra AC", c.Path("server.pem").string(), c.Path("server.key").string(), c.Path("ec.pem").string()},
  };
  // The client is given plain pointers taken from pem, which keeps ownership of the key and the
  // certificate. Declaring pem first makes it outlive cli.
  auto pem = function::GerarPEM(cfg_.NFE.Certificado, cfg_.NFE.SenhaCertificado);
  ASSERT_TRUE(pem.has_value());
  auto cli = client::NewHTTPClient((*pem)->PrivateKey.get(), (*pem)->Certificate.get(), (*pem)->CaPEM);
  ASSERT_TRUE(cli.has_value());
  for (const auto& k : casos) {
    SCOPED_TRACE(k.nome);
    // In the first two cases the client must refuse the server; in the third the server's own
    // certificate is good, but it asks for a client certificate from another authority and refuses
    // ours.
    testing::ServidorTLS srv(k.cert, k.key, k.ca, [](const testing::PedidoHTTP&) { return testing::RespostaHTTP{}; });
    auto req = soap::newRequest(srv.Url("/x"), "", "<x/>");
    auto r = cli->Do(*req);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().starts_with(srv.Url("/x") + ": ")) << r.error().Message();
    // All three fail during the handshake, before the request is written. In TLS 1.2 the client
    // certificate is judged before the handshake ends, so even the third case is certain not to
    // have been received, and the server's empty list confirms it.
    EXPECT_FALSE(client::PodeTerSidoRecebida(r.error()));
    EXPECT_TRUE(srv.Pedidos().empty());
  }
}

TEST_F(Sefaz, KeyThatIsNotTheCertificatesIsRefused) {
  auto pem = function::GerarPEM(cfg_.NFE.Certificado, cfg_.NFE.SenhaCertificado);
  ASSERT_TRUE(pem.has_value());
  auto cli = client::NewHTTPClient((*pem)->PrivateKey.get(), (*pem)->Certificate.get(), (*pem)->CaPEM);
  EXPECT_TRUE(cli.has_value());
  const std::string ec = TestCerts::Get().Bytes("ec.pem");
  // The BIO reads straight from ec without copying it, so ec has to live until the certificate is
  // parsed. The X509 is independent of the BIO, which can then be freed at once.
  BIO* bio = BIO_new_mem_buf(ec.data(), static_cast<int>(ec.size()));
  std::unique_ptr<X509, void (*)(X509*)> outro(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), X509_free);
  BIO_free(bio);
  ASSERT_TRUE(outro);
  // A valid certificate that belongs to another key: each part is good alone, so the mismatch is
  // found by comparing the two when the client is created, not at the first connection.
  auto ruim = client::NewHTTPClient((*pem)->PrivateKey.get(), outro.get(), "");
  ASSERT_FALSE(ruim.has_value());
  EXPECT_EQ(ruim.error().Message(), "certificado e chave privada não correspondem");
  // A null pointer for either part is reported with a message of its own, apart from the one for a
  // mismatch.
  const struct {
    const char* nome;
    EVP_PKEY* chave;
    X509* cert;
    const char* erro;
  } ausentes[] = {{"sem certificado", (*pem)->PrivateKey.get(), nullptr, "certificado inválido: ausente"},
                  {"sem chave", nullptr, (*pem)->Certificate.get(), "chave privada inválida: ausente"}};
  for (const auto& k : ausentes) {
    SCOPED_TRACE(k.nome);
    auto r = client::NewHTTPClient(k.chave, k.cert, "");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), k.erro);
  }
}

TEST_F(Sefaz, AuthorisationSendsTheSignedNoteAsSigned) {
  // Two backslashes in a signed text stay: removing them would change what was signed.
  NotaAssinada nota = Assinar("<infCpl>", "<infCpl>C:\\\\caixa\\\\01 ");
  // The declaration cannot stand inside a SOAP body. The expected envelope is built from the note
  // without it, so the comparison below shows that it is removed and that the rest is sent byte
  // for byte.
  const std::string declarada = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + nota.XML;
  // The empty key argument makes EnviaXML take the key from the note, as the log name read below
  // confirms.
  auto r = EnviaXML(declarada, "", cfg_);
  ASSERT_TRUE(r.has_value()) << r.error().Message();

  auto ps = fake_->Pedidos("/aut");
  ASSERT_EQ(ps.size(), 1u);
  const std::string nsAut = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4";
  EXPECT_EQ(ps[0].Corpo, soap::GetSoapEnvelopeAutorizacao(nota.XML, "SP"));
  EXPECT_NE(ps[0].Corpo.find("C:\\\\caixa\\\\01"), std::string::npos);
  EXPECT_EQ(*ps[0].Cabecalho("soapaction"), nsAut + "/NFeAutorizacao");
  EXPECT_EQ(r->Nota, nota.XML);

  // The send log holds the bytes sent; its signature verifies with an independent tool.
  const std::string env = LerArquivo(Log(nota.Chave + "-env.xml"));
  // An empty protocol gives the form used for the send log, written before there is any answer.
  EXPECT_EQ(env, MontarNfeProc(nota.XML, ""));
  auto v = testing::VerificarAssinatura(env, "infNFe");
  EXPECT_EQ(v.Status, 0) << v.Texto;

  // The protocol is the answer's own bytes (the caller stores the answer); the nfeProc text has
  // no declaration.
  EXPECT_EQ(r->ProtocoloXML, extractElement(r->Resposta, "protNFe"));
  EXPECT_FALSE(r->ProtocoloXML.empty());
  EXPECT_EQ(r->NfeProcXML, MontarNfeProc(nota.XML, r->ProtocoloXML));
  EXPECT_EQ(r->NfeProcXML.find("<?xml"), std::string::npos);
  ASSERT_TRUE(r->Proc.ProtNFe && r->Proc.ProtNFe->InfProt);
  EXPECT_EQ(r->Proc.ProtNFe->InfProt->CStat, "100");
  EXPECT_EQ(r->Proc.ProtNFe->InfProt->NProt, fake_->NProt(nota.Chave));
  // The digest in the protocol must equal the one computed from the note read back, which ties the
  // authorisation to this exact content and not just to its key.
  EXPECT_EQ(r->Proc.ProtNFe->InfProt->DigVal, DigestNota(*r->Proc.NFe));
  // The signature has to keep verifying once the note is inside nfeProc next to the protocol.
  auto vp = testing::VerificarAssinatura(r->NfeProcXML, "infNFe");
  EXPECT_EQ(vp.Status, 0) << vp.Texto;
}

TEST_F(Sefaz, BahiaGetsTheHeaderAndALotRejectedAsAWholeGetsAMadeUpProtocol) {
  cfg_.NFE.UF = "BA";
  fake_->Modo = ModoAutorizacao::RejeitaLote;
  NotaAssinada nota = Assinar();
  auto r = EnviaXML(nota.XML, nota.Chave, cfg_);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  auto ps = fake_->Pedidos("/aut");
  ASSERT_EQ(ps.size(), 1u);
  // Bahia's envelope carries a SOAP header with the data version and cUF 29, the code of that
  // state.
  EXPECT_NE(ps[0].Corpo.find("<soap12:Header><nfe:nfeCabecMsg><nfe:versaoDados>4.00</nfe:versaoDados><nfe:cUF>29</nfe:cUF>"
                             "</nfe:nfeCabecMsg></soap12:Header>"),
            std::string::npos);
  // A rejection arrives as a result and not as an error. The lot's status and reason are placed in
  // a protocol with the note's key, so the caller reads 225 in the same field where it would find
  // 100.
  const auto& inf = *r->Proc.ProtNFe->InfProt;
  EXPECT_EQ(inf.CStat, "225");
  EXPECT_EQ(inf.XMotivo, "Rejeição: Falha no Schema XML");
  EXPECT_EQ(inf.ChNFe, nota.Chave);
  EXPECT_EQ(r->ProtocoloXML, "<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><verAplic>SP-FAKE</verAplic><chNFe>" +
                                 nota.Chave + "</chNFe><dhRecbto>" + fake_->DhRecbto +
                                 "</dhRecbto><cStat>225</cStat><xMotivo>Rejeição: Falha no Schema XML</xMotivo></infProt></protNFe>");
}

TEST_F(Sefaz, AuthorisationFailuresKeepTheSendLog) {
  NotaAssinada nota = Assinar();
  struct Caso {
    ModoAutorizacao modo;
    std::string prefixo;
    bool ret;       // answer log written
    bool incerto;   // the request may have been processed
  } casos[] = {
      {ModoAutorizacao::Erro500, "falha no envio da NFC-e: Falha na consulta à receita (url " + fake_->Servidor().Url("/aut") +
                                     "): 500 - 500 Internal Server Error", false, true},
      {ModoAutorizacao::Derruba, "falha no envio da NFC-e: " + fake_->Servidor().Url("/aut") + ": ", false, true},
      {ModoAutorizacao::Fault200, "falha no envio da NFC-e: a SEFAZ respondeu sem nfeResultMsg (SOAP Fault: \"", false,
       true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.prefixo);
    // The logs of the previous case are removed, so the two existence checks speak of this attempt
    // alone.
    fs::remove_all(dir_ / "log");
    fake_->Modo = c.modo;
    auto r = EnviaXML(nota.XML, nota.Chave, cfg_);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Message().starts_with(c.prefixo)) << r.error().Message();
    // An HTTP 500, a dropped connection and a SOAP Fault all leave it unknown whether the note was
    // processed. The caller must query the key before sending again, and the send log remains to
    // tell what went out.
    EXPECT_EQ(client::PodeTerSidoRecebida(r.error()), c.incerto);
    EXPECT_TRUE(fs::exists(Log(nota.Chave + "-env.xml")));
    EXPECT_EQ(fs::exists(Log(nota.Chave + "-ret.xml")), c.ret);
  }
  // An error that did not come from an HTTP answer has no status, which is told apart from any
  // number.
  EXPECT_EQ(client::StatusHTTP(Error("x")), std::nullopt);
}

TEST_F(Sefaz, BadKeysNeverNameAFile) {
  NotaAssinada nota = Assinar();
  // The first key is malformed. The second is well formed, with nNF 124 instead of 123: the
  // weighted sum goes from 629 to 632, 632 mod 11 is 5, and the check digit 6 is right. It is
  // refused because it is not the key of this note.
  struct Caso {
    std::string chave, erro;
  } casos[] = {
      {"../../../../tmp/x", R"(chave de acesso inválida: "../../../../tmp/x")"},
      {"41240312345678000195650010000001241123456786",
       "a chave 41240312345678000195650010000001241123456786 não corresponde ao Id da nota \"" + nota.Chave + "\""},
  };
  for (const auto& c : casos) {
    auto r = EnviaXML(nota.XML, c.chave, cfg_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), c.erro);
  }
  // The CNPJ names the log directory, so it is checked as strictly as the key, and a bad one stops
  // the sending.
  cfg_.NFE.CNPJ = "../x";
  auto r = EnviaXML(nota.XML, "", cfg_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), R"(falha ao salvar Log envio: CNPJ inválido: "../x")");
  // None of the three attempts got as far as a request or a log directory, so the checks come
  // before both.
  EXPECT_TRUE(fake_->Pedidos("/aut").empty());
  EXPECT_FALSE(fs::exists(dir_ / "log"));
}

// The cut is made by searching text, not by parsing. Both tags are kept in the result, a missing
// end tag gives an empty string, and a longer element name that begins with the same letters also
// matches.
TEST(ExtractElement, FirstStartToLastEnd) {
  EXPECT_EQ(extractElement("<a><protNFe v=\"1\"><x/></protNFe></a>", "protNFe"), "<protNFe v=\"1\"><x/></protNFe>");
  EXPECT_EQ(extractElement("<a><protNFe>", "protNFe"), "");
  EXPECT_EQ(extractElement("<protNFeX/></protNFe>", "protNFe"), "<protNFeX/></protNFe>");  // textual
}

TEST_F(Sefaz, QueryOfAnUnknownKeyIsARejectionAndIsLogged) {
  const std::string chave = "41240312345678000195650010000001231123456789";
  auto r = Consultar(chave, cfg_);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // 217 is the authority's answer for a note it does not know. The query itself succeeded, so it
  // is a result without a protocol, and the answer is logged like any other.
  EXPECT_EQ(r->Ret.CStat, 217);
  EXPECT_FALSE(r->Ret.ProtNFe.has_value());
  EXPECT_EQ(LerArquivo(Log(chave + "-cons.xml")), r->XML);
  auto ps = fake_->Pedidos("/cons");
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_NE(ps[0].Corpo.find("<consSitNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><tpAmb>2</tpAmb>"
                             "<xServ>CONSULTAR</xServ><chNFe>" + chave + "</chNFe></consSitNFe>"),
            std::string::npos);
  EXPECT_EQ(Consultar("123", cfg_).error().Message(), R"(chave de acesso inválida: "123")");
  // The count is still one: the malformed key was refused before any request was made.
  EXPECT_EQ(fake_->Pedidos("/cons").size(), 1u);
}

TEST_F(Sefaz, StatusWithoutOffsetIsReadAndKeptAsWritten) {
  // Some authorities answer dhRecbto without its offset: nothing is assumed, the text is kept.
  fake_->DhRecbto = "2026-12-15T10:00:00";
  const soap::AjusteRequisicao ajustes[] = {soap::UserAgentPadrao()};
  auto r = ConsultaStatServ(cfg_, ajustes);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(model::FormatRFC3339(r->Ret.DhRecbto), "2026-12-15T10:00:00");
}

TEST_F(Sefaz, CancellationUsesTheQueriedProtocolAndKeepsARegisteredEvent) {
  const std::string chave = "41240312345678000195650010000001231123456789";
  fake_->Autorizar(chave, "digest=");
  // A protocol that is not the authority's is refused before anything is signed.
  auto errado = Cancelar(chave, "999999999999999", "Cancelamento por erro de digitação", "", "", "", cfg_);
  ASSERT_FALSE(errado.has_value());
  // The protocol given by the caller is compared with the one the authority returns for the key,
  // and the message shows both.
  EXPECT_EQ(errado.error().Message(), "o protocolo informado 999999999999999 não é o protocolo de autorização da chave " +
                                          chave + " na SEFAZ (" + fake_->NProt(chave) + ")");
  EXPECT_TRUE(fake_->Pedidos("/evento").empty());

  auto r = Cancelar(chave, fake_->NProt(chave), "Cancelamento por erro de digitação", "2026-12-15T10:00:00", "", "",
                    cfg_);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_FALSE(r->JaRegistrado);
  // Refers into r, which therefore has to stay alive while inf is used.
  const auto& inf = r->Proc.Evento->InfEvento;
  EXPECT_EQ(inf.Id, "ID110111" + chave + "01");
  EXPECT_EQ(inf.DetEvento.NProt, fake_->NProt(chave));
  // The time was given without an offset and the last argument was empty, so -03:00 was added. The
  // empty sequence likewise became 1, which appears as 01 at the end of the Id.
  EXPECT_EQ(inf.DhEvento, "2026-12-15T10:00:00-03:00");
  EXPECT_EQ(inf.COrgao, 35);
  EXPECT_EQ(inf.NSeqEvento, "1");
  EXPECT_EQ(r->Proc.RetEvento->InfEvento.CStat, 135);
  EXPECT_EQ(LerArquivo(Log(chave + "-canc-proc.xml")), r->XML);
  EXPECT_TRUE(r->XML.starts_with(R"(<procEventoNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="1.00"><evento )"));

  auto ps = fake_->Pedidos("/evento");
  ASSERT_EQ(ps.size(), 1u);
  const std::string ns = "http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4";
  // Here the action is the bare namespace, whereas status and authorisation add the operation's
  // name to it.
  EXPECT_EQ(*ps[0].Cabecalho("soapaction"), ns);
  EXPECT_NE(ps[0].Corpo.find("<envEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><idLote>1</idLote><evento"),
            std::string::npos);
  const std::string env = LerArquivo(Log(chave + "-canc-env.xml"));
  auto v = testing::VerificarAssinatura(env, "infEvento");
  EXPECT_EQ(v.Status, 0) << v.Texto;
  const std::string ret = LerArquivo(Log(chave + "-canc-ret.xml"));

  // The event schema writes the zone as an offset: a time in "Z" would be refused (215), so it is
  // not sent.
  auto z = Cancelar(chave, fake_->NProt(chave), "Cancelamento por erro de digitação", "2026-12-15T10:00:00Z", "2",
                    "-02:00", cfg_);
  ASSERT_FALSE(z.has_value());
  EXPECT_NE(z.error().Message().find("215 - Rejeição: Falha no schema XML (envEvento/evento/infEvento/dhEvento: o "
                                     "valor '2026-12-15T10:00:00Z' não segue o padrão"),
            std::string::npos)
      << z.error().Message();
  // The refused attempt did not reach the authority, so the count stays at one.
  EXPECT_EQ(fake_->Pedidos("/evento").size(), 1u);

  // A second attempt keeps the registered event's logs and gets its own names; a time with its
  // offset is kept as written.
  auto r2 = Cancelar(chave, fake_->NProt(chave), "Cancelamento por erro de digitação", "2026-12-15T10:00:00-04:00",
                     "2", "-02:00", cfg_);
  ASSERT_TRUE(r2.has_value()) << r2.error().Message();
  // The sequence number 2 ends the Id as 02 and gives the logs the suffix -2, so the files of
  // event 1 are not overwritten.
  EXPECT_EQ(r2->Proc.Evento->InfEvento.Id, "ID110111" + chave + "02");
  // The -02:00 passed in the call is used just for a time without an offset; this one has -04:00
  // and keeps it.
  EXPECT_EQ(r2->Proc.Evento->InfEvento.DhEvento, "2026-12-15T10:00:00-04:00");
  EXPECT_EQ(LerArquivo(Log(chave + "-canc-env.xml")), env);
  EXPECT_EQ(LerArquivo(Log(chave + "-canc-ret.xml")), ret);
  EXPECT_TRUE(fs::exists(Log(chave + "-canc-env-2.xml")));
  EXPECT_TRUE(fs::exists(Log(chave + "-canc-ret-2.xml")));
}

TEST_F(Sefaz, CancellingAnUnknownNoteSendsNoEvent) {
  const std::string chave = "41240312345678000195650010000001231123456789";
  auto r = Cancelar(chave, "1", "Cancelamento por erro de digitação", "", "", "", cfg_);
  ASSERT_FALSE(r.has_value());
  // The query returns no protocol for this key, so there is nothing to compare with the "1" given,
  // and the cancellation ends before an event is built.
  EXPECT_EQ(r.error().Message(), "NFC-e sem retorno do protocolo informado!");
  EXPECT_TRUE(fake_->Pedidos("/evento").empty());
}

TEST_F(Sefaz, AnEventOrVoidingItsSchemaRefusesIsNeitherSentNorKept) {
  // The justification admits the characters from "!" to "ÿ" (spaces inside): a line break or a
  // dash from a word processor is refused by the authority with 215, and so it is here.
  const std::string chave = "41240312345678000195650010000001231123456789";
  fake_->Autorizar(chave, "digest=");
  auto motivo = [](const std::string& valor, const std::string& padrao) {
    return "o valor '" + valor + "' não segue o padrão '" + padrao + "'";
  };
  const std::string padrao = "[!-ÿ]{1}[ -ÿ]{0,}[!-ÿ]{1}|[!-ÿ]{1}";
  // The range ends at ÿ (U+00FF). The line break (U+000A) lies below the space and the long dash
  // (U+2014) above ÿ, so both fail, while ç and ã are inside the range and pass.
  for (const std::string just : {"Cancelamento por erro\nde digitação", "Cancelamento — erro de digitação"}) {
    SCOPED_TRACE(just);
    auto r = Cancelar(chave, fake_->NProt(chave), just, "", "", "", cfg_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(),
              "evento não enviado, pois a SEFAZ o rejeitaria: 215 - Rejeição: Falha no schema XML "
              "(envEvento/evento/infEvento/detEvento/xJust: " +
                  motivo(just, padrao) + ")");
    auto regra = RegraDaRecusa(r.error());
    ASSERT_TRUE(regra);
    EXPECT_EQ(regra->CStat, "215");
    EXPECT_EQ(regra->XMotivo, "Rejeição: Falha no schema XML");

    // Voiding runs its schema check while signing, so the refusal appears before there is a
    // request that could be passed to EnviarInutilizacao.
    auto inut = AssinarInutilizacao("2024", "", "", "1", "10", "15", just, cfg_);
    ASSERT_FALSE(inut.has_value());
    EXPECT_EQ(inut.error().Message(),
              "inutilização não enviada, pois a SEFAZ a rejeitaria: 215 - Rejeição: Falha no schema XML "
              "(inutNFe/infInut/xJust: " +
                  motivo(just, padrao) + ")");
    EXPECT_EQ(RegraDaRecusa(inut.error())->CStat, "215");
  }
  EXPECT_TRUE(fake_->Pedidos("/evento").empty());
  // The check comes before the send log is written, so a log ending in -canc-env.xml means that
  // the lot had passed its schema.
  EXPECT_FALSE(fs::exists(Log(chave + "-canc-env.xml")));

  // What is sent passes both this check and xmllint with the same schemas.
  auto r = Cancelar(chave, fake_->NProt(chave), "Cancelamento por erro de digitação", "", "", "", cfg_);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  auto ps = fake_->Pedidos("/evento");
  ASSERT_EQ(ps.size(), 1u);
  const std::string lote = extractElement(ps[0].Corpo, "envEvento");
  EXPECT_TRUE(ConferirLoteEvento(lote));
  auto xsd = testing::ValidarSchema(lote, "envEvento_v1.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto;
  std::string det = extractElement(lote, "detEvento");
  // detEvento inherits its namespace from envEvento. Cut out as text it loses it, so the
  // declaration is put back before the element is validated alone against the schema of its event
  // type.
  det.insert(std::string_view("<detEvento").size(), " xmlns=\"http://www.portalfiscal.inf.br/nfe\"");
  auto xsdDet = testing::ValidarSchema(det, "e110111_v1.00.xsd");
  EXPECT_EQ(xsdDet.Status, 0) << xsdDet.Texto;
}

TEST_F(Sefaz, VoidingHasNoSOAPAction) {
  // Voiding takes two calls: this one builds and signs the request, and EnviarInutilizacao sends
  // it. The two empty arguments are filled in, as the request below carries a CNPJ and mod 65 that
  // were not given here.
  auto pedido = AssinarInutilizacao("2024", "", "", "1", "10", "15", "Numeração pulada por falha no sistema", cfg_);
  ASSERT_TRUE(pedido.has_value()) << pedido.error().Message();
  EXPECT_TRUE(fake_->Pedidos("/inut").empty());  // signed, not sent
  auto r = EnviarInutilizacao(*pedido, cfg_);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->Ret.InfInut.CStat, "102");
  auto ps = fake_->Pedidos("/inut");
  ASSERT_EQ(ps.size(), 1u);
  EXPECT_EQ(ps[0].Cabecalho("soapaction"), nullptr);
  // The Id is cUF 35, year 24, the CNPJ, mod 65, serie 001 and the two numbers in nine digits,
  // 000000010 and 000000015. The elements keep the numbers without padding.
  EXPECT_NE(ps[0].Corpo.find(R"(<infInut Id="ID35241234567800019565001000000010000000015"><tpAmb>2</tpAmb><xServ>INUTILIZAR</xServ>)"
                             R"(<cUF>35</cUF><ano>24</ano><CNPJ>12345678000195</CNPJ><mod>65</mod><serie>1</serie>)"
                             R"(<nNFIni>10</nNFIni><nNFFin>15</nNFFin>)"),
            std::string::npos);
  auto v = testing::VerificarAssinatura(
      extractElement(ps[0].Corpo, "inutNFe").insert(0, ""), "infInut");
  EXPECT_EQ(v.Status, 0) << v.Texto;
}

TEST(NumeroInutilizacao, IdentifierAndMessages) {
  struct Caso {
    // An empty erro marks a case that must succeed. A four-digit year is cut to its last two, so
    // 2024 and 24 give the same identifier, while a single digit is refused and not padded.
    std::string ano, cnpj, serie, ini, fin, esperado, erro;
  } casos[] = {
      {"24", "12345678000195", "1", "10", "15", "35241234567800019565001000000010000000015", ""},
      {"2024", "12345678000195", "1", "10", "15", "35241234567800019565001000000010000000015", ""},
      {"4", "12345678000195", "1", "1", "1", "", "O ano deve ter 2 digitos"},
      {"24", "1234567800019", "1", "1", "1", "", "O CNPJ deve ter 14 digitos"},
      {"24", "12345678000195", "A", "1", "1", "", "Erro: serie deve ser um número válido"},
      {"24", "12345678000195", "1", "x", "1", "", "Erro: nIni deve ser um número válido"},
      {"24", "12345678000195", "1", "1", "", "", "Erro: nFin deve ser um número válido"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.ano + "/" + c.cnpj + "/" + c.serie);
    // cUF and mod are fixed because no case varies them. An empty or non-numeric number is refused
    // by name, so the message tells which argument was wrong.
    auto r = numeroInutilizacao("35", c.ano, c.cnpj, "65", c.serie, c.ini, c.fin);
    if (c.erro.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(*r, c.esperado);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.erro);
    }
  }
}

}  // namespace
}  // namespace tucano::services
