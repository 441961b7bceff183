// The rules of issuing end to end: the real service binary, started with the process time zone
// of a cloud machine (UTC) and of a far one (Asia/Tokyo), talking to the local tax authority
// (sefaz-local). The times the service fills are the issuer state's own time; LN4 keys are read
// in any case; a homologation note carries the authority's texts; an issuer whose CNPJ has
// letters issues and cancels its notes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "core/base64.hpp"
#include "support/sefaz_local.hpp"
#include "support/server.hpp"
#include "support/test_certs.hpp"
#include "support/xml_oracles.hpp"
#include "support/texto.hpp"
#include "support/xpath.hpp"

namespace tucano::views::api {
namespace {

namespace fs = std::filesystem;
using test::SefazLocal;
using test::TucanoServer;
using testing::TestCerts;
using testing::L;
using testing::Trocar;
using testing::Um;
using testing::XPathDoc;

const std::string kCSC = "CSC-SECRETO-0123456789";
const std::string kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

struct Emissor {
  std::string CNPJ, Pfx, Pem, Key;
};
const Emissor kA1{"12345678000195", "a1.pfx", "a1.pem", "a1.key"};
const Emissor kAlfa{"12ABC34501DE35", "alfa.pfx", "alfa.pem", "alfa.key"};


// The instant t in Brasília time (UTC−3, no summer time since 2019), to the minute:
// "2026-12-16T01:16". Computed here from UTC, not by the service's code.
std::string MinutoBrasilia(std::time_t t) {
  const std::time_t local = t - 3 * 3600;
  std::tm tm{};
  gmtime_r(&local, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M", &tm);
  return buf;
}

// A process time zone for the servers started while it lives.
class FusoDoProcesso {
 public:
  explicit FusoDoProcesso(const char* tz) {
    if (const char* old = std::getenv("TZ")) antigo_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~FusoDoProcesso() {
    if (antigo_) ::setenv("TZ", antigo_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  FusoDoProcesso(const FusoDoProcesso&) = delete;
  FusoDoProcesso& operator=(const FusoDoProcesso&) = delete;

 private:
  std::optional<std::string> antigo_;
};

class EmissaoE2E : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    FusoDoProcesso fuso(GetParam());
    sefaz_ = std::make_unique<SefazLocal>();
    server_ = std::make_unique<TucanoServer>();
    for (const Emissor* e : {&kA1, &kAlfa}) {
      const std::string corpo = "{\"CNPJ\":\"" + e->CNPJ + "\",\"idToken\":\"000001\",\"CSC\":\"" + kCSC + "\"}";
      auto r = sefaz_->Pedir("POST", "/controle/csc", corpo, {},
                             {TestCerts::Get().Path(e->Pem).string(), TestCerts::Get().Path(e->Key).string()});
      ASSERT_EQ(r.status, 200) << r.body;
    }
  }
  void TearDown() override {
    if (HasFailure() && server_) std::cout << server_->Stdout().substr(server_->Stdout().size() > 4000 ? server_->Stdout().size() - 4000 : 0);
  }

  std::string Config(const Emissor& e) const {
    nlohmann::json nfe = {{"Documento", "NFCE"},
                          {"UF", "PR"},
                          {"CNPJ", e.CNPJ},
                          {"Ambiente", "2"},
                          {"TokenNFCe", kCSC},
                          {"IdTokenNFCe", "000001"},
                          {"QRcode", "2"},
                          {"ArquivoServidoresHom", sefaz_->ArquivoServidores().string()},
                          {"DiretorioLog", (dir_.Path() / "log").string()},
                          {"DiretorioXmlDestinatario", (dir_.Path() / "dest").string()},
                          {"TemplateNFCeHTML", "/nao/existe/nfce.html"},
                          {"SenhaCertificado", TestCerts::Get().Senha()},
                          {"Certificado", core::Base64Encode(TestCerts::Get().Bytes(e.Pfx))}};
    return nlohmann::json{{"NFE", nfe}}.dump();
  }
  httplib::Result Post(const std::string& path, const httplib::Headers& headers, const std::string& body = "") const {
    return server_->Client().Post(path, headers, body, "application/xml");
  }
  fs::path Logs(const Emissor& e) const { return dir_.Path() / "log" / e.CNPJ; }

  // The sample note without dhEmi (the service fills it), with a fresh number and `e` as issuer.
  static std::string Nota(const Emissor& e) {
    std::string in = testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml");
    in = Trocar(in, "<dhEmi>2024-03-15T10:30:00-03:00</dhEmi>", "");
    in = Trocar(in, "<nNF>123</nNF>", "<nNF>" + std::to_string(Numero()) + "</nNF>");
    return Trocar(in, "<CNPJ>12345678000195</CNPJ>", "<CNPJ>" + e.CNPJ + "</CNPJ>");
  }
  // The LN4 sale of the test data with every key in upper case, no dhEmi and a fresh number.
  static std::string NotaLN4Maiuscula() {
    std::istringstream in(testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/conversao/venda-loja.ln4"));
    std::string out;
    for (std::string linha; std::getline(in, linha);) {
      const auto eq = linha.find('=');
      if (linha.starts_with("dhEmi_B09=")) continue;
      if (linha.starts_with("nNF_B08=")) linha = "nNF_B08=" + std::to_string(Numero());
      for (std::size_t i = 0; i < eq && eq != std::string::npos; ++i) {
        linha[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(linha[i])));
      }
      out += linha + "\n";
    }
    return out;
  }
  static int Numero() {
    static int n = 7000 + static_cast<int>(std::time(nullptr) % 1000) * 100;
    return ++n;
  }

  // dhEmi of a note filled between `antes` and `depois`: Brasília time with its offset.
  static void EsperarHoraDeBrasilia(const std::string& dh, std::time_t antes, std::time_t depois) {
    EXPECT_TRUE(dh.ends_with("-03:00")) << dh;
    const std::string minuto = dh.substr(0, 16);
    EXPECT_TRUE(minuto == MinutoBrasilia(antes) || minuto == MinutoBrasilia(depois))
        << dh << " fora de " << MinutoBrasilia(antes) << ".." << MinutoBrasilia(depois);
  }

  test::TempDir dir_;
  std::unique_ptr<SefazLocal> sefaz_;
  std::unique_ptr<TucanoServer> server_;
};

INSTANTIATE_TEST_SUITE_P(Fusos, EmissaoE2E, ::testing::Values("UTC", "Asia/Tokyo"),
                         [](const auto& info) { return std::string(info.param) == "UTC" ? "UTC" : "Tokyo"; });

// The service fills dhEmi in the time of the issuer's state, whatever the process's zone:
// Brasília for PR, Manaus (−04:00) for AM.
TEST_P(EmissaoE2E, EmissionTimeIsTheIssuersStateTime) {
  const struct {
    const char *cUF, *offset;
  } cases[] = {{"41", "-03:00"}, {"13", "-04:00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cUF);
    const std::string nota = Trocar(Nota(kA1), "<cUF>41</cUF>", std::string("<cUF>") + c.cUF + "</cUF>");
    const std::time_t antes = std::time(nullptr);
    auto r = Post("/assinar", {{"config", Config(kA1)}}, nota);
    const std::time_t depois = std::time(nullptr);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string dh = Um(r->body, "infNFe/ide/dhEmi");
    EXPECT_TRUE(dh.ends_with(c.offset)) << dh;
    if (std::string(c.cUF) == "41") EsperarHoraDeBrasilia(dh, antes, depois);
  }
}

// Keys written as the key table spells them (CUF_B02, upper case) are an LN4 note for /assinar
// and /enviar; the note is authorised, with the homologation texts.
TEST_P(EmissaoE2E, UpperCaseLn4IsSignedAndAuthorised) {
  const std::string ln4 = NotaLN4Maiuscula();
  ASSERT_NE(ln4.find("\nCUF_B02=41"), std::string::npos);
  auto a = Post("/assinar", {{"config", Config(kA1)}}, ln4);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->status, 200) << a->body;
  ASSERT_TRUE(a->body.starts_with(kDeclaracao + "<NFe"));
  auto xsd = testing::ValidarSchema(a->body.substr(kDeclaracao.size()), "nfe_v4.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto;
  EXPECT_EQ(testing::VerificarAssinatura(a->body.substr(kDeclaracao.size()), "infNFe").Status, 0);

  const std::time_t antes = std::time(nullptr);
  auto e = Post("/enviar", {{"config", Config(kA1)}}, NotaLN4Maiuscula());
  const std::time_t depois = std::time(nullptr);
  ASSERT_TRUE(e);
  ASSERT_EQ(e->status, 200) << e->body;
  EXPECT_EQ(Um(e->body, "protNFe/infProt/cStat"), "100") << e->body;
  EsperarHoraDeBrasilia(Um(e->body, "NFe/infNFe/ide/dhEmi"), antes, depois);
  const auto descricoes = XPathDoc(e->body).All(L("det/prod/xProd"));
  ASSERT_FALSE(descricoes.empty()) << e->body;
  EXPECT_EQ(descricoes.front(), "NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL");
}

// An issuer whose CNPJ has letters issues a note and cancels it: the event passes the generic
// event schemas (its Id holds the letters of the key) and the authority registers it (135);
// dhEvento, filled by the service, is Brasília time.
TEST_P(EmissaoE2E, AlphanumericIssuerCancels) {
  auto e = Post("/enviar", {{"config", Config(kAlfa)}}, Nota(kAlfa));
  ASSERT_TRUE(e);
  ASSERT_EQ(e->status, 200) << e->body;
  ASSERT_EQ(Um(e->body, "protNFe/infProt/cStat"), "100") << e->body;
  const std::string chave = Um(e->body, "protNFe/infProt/chNFe");
  ASSERT_EQ(chave.substr(6, 14), kAlfa.CNPJ);
  EXPECT_EQ(Um(e->body, "NFe/infNFe/dest/xNome"), "NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL");

  const std::time_t antes = std::time(nullptr);
  auto k = Post("/cancelar", {{"config", Config(kAlfa)},
                              {"chave", chave},
                              {"protocolo", Um(e->body, "protNFe/infProt/nProt")},
                              {"justificativa", "Cancelamento por erro de digitacao"}});
  const std::time_t depois = std::time(nullptr);
  ASSERT_TRUE(k);
  ASSERT_EQ(k->status, 200) << k->body;
  EXPECT_EQ(Um(k->body, "retEvento/infEvento/cStat"), "135") << k->body;

  const std::string env = testing::LerArquivo(Logs(kAlfa) / (chave + "-canc-env.xml"));
  EXPECT_EQ(XPathDoc(env).One("//*[local-name()='infEvento']/@Id"), "ID110111" + chave + "01");
  EsperarHoraDeBrasilia(Um(env, "evento/infEvento/dhEvento"), antes, depois);
  // The event as the authority's generic schemas see it: the lot, then detEvento on its own.
  const std::string evento = env.substr(env.find("<evento"));
  const std::string lote = "<envEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><idLote>1</idLote>" +
                           evento.substr(0, evento.find("</evento>") + 9) + "</envEvento>";
  auto xsd = testing::ValidarSchema(lote, "envEvento_v1.00.xsd");
  EXPECT_EQ(xsd.Status, 0) << xsd.Texto << lote;
  const std::string det = env.substr(env.find("<detEvento"), env.find("</detEvento>") + 12 - env.find("<detEvento"));
  auto xsdDet = testing::ValidarSchema(
      Trocar(det, "<detEvento ", "<detEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" "), "e110111_v1.00.xsd");
  EXPECT_EQ(xsdDet.Status, 0) << xsdDet.Texto << det;
}

}  // namespace
}  // namespace tucano::views::api
