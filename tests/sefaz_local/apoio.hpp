#pragma once
// What the tests of the local tax authority share: notes signed by the service's own signing
// pipeline, the messages of each service, extra client identities, and a fixture that runs the
// real binary on a loopback port.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <ctime>
#include <regex>

#include "function/assinatura.hpp"
#include "services/assinar_xml.hpp"
#include "support/notas.hpp"
#include "support/sefaz_local.hpp"
#include "support/test_certs.hpp"
#include "support/texto.hpp"
#include "support/xml_oracles.hpp"
#include "support/xpath.hpp"

namespace tucano::test::sefaz {

using testing::Trocar;

using testing::TestCerts;
using testing::XPathDoc;

inline const std::string kNS = "http://www.portalfiscal.inf.br/nfe";
inline const std::string kCNPJ = "12345678000195";
inline const std::string kCSC = "CSC-SECRETO-0123456789";

using testing::L;
using testing::Quantos;
using testing::Um;

// The message inside nfeResultMsg.
inline std::string Interno(const std::string& envelope) {
  const auto ini = envelope.find('>', envelope.find("<nfeResultMsg")) + 1;
  return envelope.substr(ini, envelope.find("</nfeResultMsg>") - ini);
}

inline config::ConfigNfce Cfg() {
  config::ConfigNfce c;
  c.NFE.Documento = "NFCE";
  c.NFE.UF = "PR";
  c.NFE.Ambiente = "2";
  c.NFE.TokenNFCe = kCSC;
  c.NFE.IdTokenNFCe = "000001";
  c.NFE.Certificado = TestCerts::Get().Bytes("a1.pfx");
  c.NFE.SenhaCertificado = TestCerts::Get().Senha();
  return c;
}

// A moment `segundos` from now in Brasília time, as the layout writes it ("…T10:00:00-03:00").
inline std::string DataHora(std::int64_t segundos = 0) {
  const std::time_t t = std::time(nullptr) + segundos - 3 * 3600;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S-03:00", &tm);
  return buf;
}

// The sample note (PR, NFC-e, three items, a consumer) as a homologation note of now: number
// nNF, code cNF, the homologation texts in the first item and the consumer's name.
inline std::string Amostra(int nNF, const std::string& cNF = "12345678") {
  std::string in = testing::LerArquivo(std::string(TUCANO_SOURCE_DIR) + "/tests/data/nfce_sample_infnfe.xml");
  in = Trocar(in, "<nNF>123</nNF>", "<nNF>" + std::to_string(nNF) + "</nNF>");
  in = Trocar(in, "<cNF>12345678</cNF>", "<cNF>" + cNF + "</cNF>");
  in = Trocar(in, "<dhEmi>2024-03-15T10:30:00-03:00</dhEmi>", "<dhEmi>" + DataHora() + "</dhEmi>");
  in = Trocar(in, "<xProd>CAFE TORRADO E MOIDO 500G</xProd>",
              "<xProd>NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL</xProd>");
  return Trocar(in, "<xNome>MARIA DA SILVA &amp; FILHOS</xNome>",
                "<xNome>NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL</xNome>");
}

// Signs a note's infNFe with the service's pipeline (the A1 certificate unless `cfg` says otherwise).
inline services::NotaAssinada Assinada(const std::string& infNFe, const config::ConfigNfce& cfg = Cfg()) {
  ::testing::internal::CaptureStdout();
  auto r = services::AssinarXML(infNFe, cfg);
  ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Message());
  return r ? *r : services::NotaAssinada{};
}

// The sample signed, with number nNF and code cNF, edited before signing when `editar` is given.
inline services::NotaAssinada Nota(int nNF, const std::string& cNF = "12345678",
                                   const std::function<std::string(std::string)>& editar = {}) {
  std::string in = Amostra(nNF, cNF);
  if (editar) in = editar(in);
  return Assinada(in);
}

// The signed note `nfe` edited by `editar` and signed again as it stands (digest and signature
// value replaced), without the service's issuing rules: what a program that writes its own notes
// sends.
inline std::string Reassinada(const std::string& nfe, const std::function<std::string(std::string)>& editar) {
  const auto cfg = Cfg();
  auto xml = testing::Reassinar(editar(nfe), cfg.NFE.Certificado, cfg.NFE.SenhaCertificado);
  EXPECT_TRUE(xml.has_value()) << (xml ? "" : xml.error().Message());
  return xml ? *xml : editar(nfe);
}

// A lot of notes (their XML one after the other); indSinc 1 asks for the answer at once.
inline std::string Lote(const std::string& nfe, const std::string& indSinc = "1") {
  return "<enviNFe xmlns=\"" + kNS + "\" versao=\"4.00\"><idLote>001</idLote><indSinc>" + indSinc + "</indSinc>" + nfe +
         "</enviNFe>";
}
inline std::string ConsultaRecibo(const std::string& nRec) {
  return "<consReciNFe xmlns=\"" + kNS + "\" versao=\"4.00\"><tpAmb>2</tpAmb><nRec>" + nRec + "</nRec></consReciNFe>";
}
inline std::string Consulta(const std::string& chave) {
  return "<consSitNFe xmlns=\"" + kNS + "\" versao=\"4.00\"><tpAmb>2</tpAmb><xServ>CONSULTAR</xServ><chNFe>" + chave +
         "</chNFe></consSitNFe>";
}
inline std::string Status(const std::string& tpAmb = "2") {
  return "<consStatServ xmlns=\"" + kNS + "\" versao=\"4.00\"><tpAmb>" + tpAmb +
         "</tpAmb><cUF>41</cUF><xServ>STATUS</xServ></consStatServ>";
}

// Signs the element `tag` of `xml` with the A1 certificate and places the signature before `fim`.
inline std::string Assinar(const std::string& xml, const std::string& tag, const std::string& fim) {
  auto v = function::ToSign(xml, TestCerts::Get().Bytes("a1.pfx"), TestCerts::Get().Senha(), tag);
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().Message());
  if (!v) return xml;
  const auto idAt = xml.find("Id=\"", xml.find("<" + tag)) + 4;
  const std::string uri = "#" + xml.substr(idAt, xml.find('"', idAt) - idAt);
  const std::string sig = "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">" +
                          function::SignedInfoCanonico(uri, v->DigestValue) + "<SignatureValue>" + v->SignatureValue +
                          "</SignatureValue><KeyInfo><X509Data><X509Certificate>" + v->X509Certificate +
                          "</X509Certificate></X509Data></KeyInfo></Signature>";
  return Trocar(xml, fim, sig + fim);
}

inline std::string Cancelamento(const std::string& chave, const std::string& nProt, const std::string& seq = "1",
                                const std::string& cnpj = kCNPJ, const std::string& dhEvento = DataHora()) {
  const std::string seq2 = seq.size() < 2 ? "0" + seq : seq;
  const std::string evento =
      "<evento xmlns=\"" + kNS + "\" versao=\"1.00\"><infEvento Id=\"ID110111" + chave + seq2 +
      "\"><cOrgao>41</cOrgao><tpAmb>2</tpAmb><CNPJ>" + cnpj + "</CNPJ><chNFe>" + chave +
      "</chNFe><dhEvento>" + dhEvento + "</dhEvento><tpEvento>110111</tpEvento><nSeqEvento>" + seq +
      "</nSeqEvento><verEvento>1.00</verEvento><detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento><nProt>" +
      nProt + "</nProt><xJust>Cancelamento de teste da nota fiscal</xJust></detEvento></infEvento></evento>";
  return "<envEvento xmlns=\"" + kNS + "\" versao=\"1.00\"><idLote>1</idLote>" +
         Assinar(evento, "infEvento", "</evento>") + "</envEvento>";
}

inline std::string Inutilizacao(int ini, int fin, const std::string& serie = "1") {
  char id[64];
  std::snprintf(id, sizeof id, "%03d%09d%09d", std::stoi(serie), ini, fin);
  const std::string xml = "<inutNFe xmlns=\"" + kNS + "\" versao=\"4.00\"><infInut Id=\"ID4126" + kCNPJ + "65" + id +
                          "\"><tpAmb>2</tpAmb><xServ>INUTILIZAR</xServ><cUF>41</cUF><ano>26</ano><CNPJ>" + kCNPJ +
                          "</CNPJ><mod>65</mod><serie>" + serie + "</serie><nNFIni>" + std::to_string(ini) +
                          "</nNFIni><nNFFin>" + std::to_string(fin) +
                          "</nNFFin><xJust>Numeracao pulada por falha do sistema</xJust></infInut></inutNFe>";
  return Assinar(xml, "infInut", "</inutNFe>");
}

// Extra client identities, made once with the openssl tool: another issuer under the test CA,
// one without a CNPJ, and one from an authority the server does not trust.
struct Outros {
  Identidade OutroCNPJ, SemCNPJ, OutraCA;
  static const Outros& Get() {
    static Outros o;
    return o;
  }

 private:
  Outros() {
    const auto d = TestCerts::Get().Dir().string();
    const std::string cmd =
        "cd " + d + " && " +
        "openssl req -newkey rsa:2048 -nodes -keyout outro.key -out outro.csr -subj '/CN=OUTRA EMPRESA:99888777000166' "
        "2>/dev/null && openssl x509 -req -in outro.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out outro.pem "
        "-days 30 2>/dev/null && "
        "openssl req -newkey rsa:2048 -nodes -keyout semcnpj.key -out semcnpj.csr -subj '/CN=SEM CNPJ' 2>/dev/null && "
        "openssl x509 -req -in semcnpj.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out semcnpj.pem -days 30 "
        "2>/dev/null && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout estranha.key -out estranha.pem -days 30 "
        "-subj '/CN=EMPRESA TESTE LTDA:12345678000195' 2>/dev/null";
    EXPECT_EQ(testing::Executar(cmd).Status, 0);
    OutroCNPJ = {d + "/outro.pem", d + "/outro.key"};
    SemCNPJ = {d + "/semcnpj.pem", d + "/semcnpj.key"};
    OutraCA = {d + "/estranha.pem", d + "/estranha.key"};
  }
};

// Every check on: the local authority as strict as a real one.
class SefazLocalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sefaz_.RegistrarCSC(kCNPJ, "000001", kCSC).status, 200); }

  // Sends the note; returns the answer's inner XML (empty when HTTP was not 200).
  std::string Autorizar(const std::string& nfe, const std::vector<std::string>& cab = {},
                        const Identidade& id = SefazLocal::A1()) {
    auto r = sefaz_.Soap("NFeAutorizacao4", EnvelopeSoap("NFeAutorizacao4", Lote(nfe)), cab, id);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.status == 200 ? Interno(r.body) : "";
  }
  std::string Consultar(const std::string& chave, const std::vector<std::string>& cab = {}) {
    auto r = sefaz_.Soap("NFeConsultaProtocolo4", EnvelopeSoap("NFeConsultaProtocolo4", Consulta(chave)), cab);
    EXPECT_EQ(r.status, 200) << r.body;
    return Interno(r.body);
  }
  std::string Cancelar(const std::string& envEvento, const Identidade& id = SefazLocal::A1()) {
    auto r = sefaz_.Soap("NFeRecepcaoEvento4", EnvelopeSoap("NFeRecepcaoEvento4", envEvento), {}, id);
    EXPECT_EQ(r.status, 200) << r.body;
    return Interno(r.body);
  }
  std::string Inutilizar(const std::string& inut, const Identidade& id = SefazLocal::A1()) {
    auto r = sefaz_.Soap("NFeInutilizacao4", EnvelopeSoap("NFeInutilizacao4", inut), {}, id);
    EXPECT_EQ(r.status, 200) << r.body;
    return Interno(r.body);
  }
  std::string ConsultarRecibo(const std::string& nRec, const std::vector<std::string>& cab = {},
                              const Identidade& id = SefazLocal::A1(), const std::string& uf = "PR") {
    auto r = sefaz_.SoapEm(uf, "NFeRetAutorizacao4", EnvelopeSoap("NFeRetAutorizacao4", ConsultaRecibo(nRec)), cab, id);
    EXPECT_EQ(r.status, 200) << r.body;
    return Interno(r.body);
  }
  static std::string CStatProt(const std::string& ret) { return Um(ret, "protNFe/infProt/cStat"); }

  SefazLocal sefaz_{{}, {}};
};

}  // namespace tucano::test::sefaz
