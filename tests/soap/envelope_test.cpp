/*
 * Pins the exact text of the SOAP messages, how an answer is unwrapped, and how the HTTP request
 * around a message is built. Envelopes are compared as strings, so a change of prefix, attribute
 * order or spacing fails here even when the XML means the same. Reading an answer also echoes it
 * to stdout, which is why those tests capture the stream around the call.
 */
#include "soap/envelope.hpp"

#include <gtest/gtest.h>

#include "soap/send_request.hpp"

namespace tucano::soap {
namespace {

const std::string kCorpo = "<consStatServ>X</consStatServ>";

TEST(Envelopes, ByteForByte) {
  // BA gets header content with cUF 29, while SP gets an empty header. The event builder ignores
  // its namespace argument and writes a fixed one.
  struct Caso {
    const char* nome;
    std::string obtido, esperado;
  } casos[] = {
      {"status/consulta", *GetSoapEnvelope(kCorpo, "http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4"),
       R"(<soap12:Envelope xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
       R"(xmlns:soap12="http://www.w3.org/2003/05/soap-envelope"><soap12:Body><nfeDadosMsg )"
       R"(xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4"><consStatServ>X</consStatServ></nfeDadosMsg>)"
       R"(</soap12:Body></soap12:Envelope>)"},
      {"evento (namespace ignorado)", *GetSoapEnvelopeEvento("<evento/>", "ignorado"),
       R"(<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope" )"
       R"(xmlns:nfer="http://www.portalfiscal.inf.br/nfe/wsdl/NFeRecepcaoEvento4"><soap:Header></soap:Header><soap:Body>)"
       R"(<nfer:nfeDadosMsg><envEvento xmlns="http://www.portalfiscal.inf.br/nfe" versao="1.00"><idLote>1</idLote>)"
       R"(<evento/></envEvento></nfer:nfeDadosMsg></soap:Body></soap:Envelope>)"},
      {"inutilização", *GetSoapEnvelopeInut("<inutNFe/>", "http://www.portalfiscal.inf.br/nfe/wsdl/NFeInutilizacao4"),
       R"(<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope" )"
       R"(xmlns:nfe="http://www.portalfiscal.inf.br/nfe/wsdl/NFeInutilizacao4"><soap:Header></soap:Header><soap:Body>)"
       R"(<nfe:nfeDadosMsg><inutNFe/></nfe:nfeDadosMsg></soap:Body></soap:Envelope>)"},
      {"autorização SP", GetSoapEnvelopeAutorizacao("<NFe/>", "SP"),
       R"(<soap12:Envelope xmlns:soap12="http://www.w3.org/2003/05/soap-envelope" )"
       R"(xmlns:nfe="http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4"><soap12:Header></soap12:Header><soap12:Body>)"
       R"(<nfe:nfeDadosMsg><enviNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><idLote>001</idLote>)"
       R"(<indSinc>1</indSinc><NFe/></enviNFe></nfe:nfeDadosMsg></soap12:Body></soap12:Envelope>)"},
      {"autorização BA", GetSoapEnvelopeAutorizacao("<NFe/>", "BA"),
       R"(<soap12:Envelope xmlns:soap12="http://www.w3.org/2003/05/soap-envelope" )"
       R"(xmlns:nfe="http://www.portalfiscal.inf.br/nfe/wsdl/NFeAutorizacao4"><soap12:Header><nfe:nfeCabecMsg>)"
       R"(<nfe:versaoDados>4.00</nfe:versaoDados><nfe:cUF>29</nfe:cUF></nfe:nfeCabecMsg></soap12:Header><soap12:Body>)"
       R"(<nfe:nfeDadosMsg><enviNFe xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><idLote>001</idLote>)"
       R"(<indSinc>1</indSinc><NFe/></enviNFe></nfe:nfeDadosMsg></soap12:Body></soap12:Envelope>)"},
      {"autorização ba (minúsculas: sem cabeçalho)", GetSoapEnvelopeAutorizacao("", "ba").substr(0, 160),
       GetSoapEnvelopeAutorizacao("", "SP").substr(0, 160)},
  };
  // The lowercase state case compares 160 characters. The opening header tag ends at character
  // 155, so the last five already tell an empty header from a filled one: enough to show that ba
  // is treated like SP, not BA.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(c.obtido, c.esperado);
  }
}

TEST(ReadSoapEnvelope, InnerXMLAsReceived) {
  // The numeric character references must come back undecoded; parsing and writing the XML out
  // again could change these bytes.
  const std::string inner =
      R"(<retConsStatServ xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><cStat>107</cStat>)"
      R"(<xMotivo>Servi&#231;o em Opera&#231;&#227;o</xMotivo></retConsStatServ>)";
  struct Caso {
    const char* nome;
    std::string resposta, esperado;
  } casos[] = {
      {"prefixo soap", R"(<?xml version="1.0" encoding="utf-8"?><soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope"><soap:Body><nfeResultMsg xmlns="http://www.portalfiscal.inf.br/nfe/wsdl/NFeStatusServico4">)" + inner + "</nfeResultMsg></soap:Body></soap:Envelope>", inner},
      {"prefixo env e espaços", "<env:Envelope xmlns:env=\"urn:x\">\n <env:Header/>\n <env:Body>\n  <ns2:nfeResultMsg xmlns:ns2=\"urn:y\">" + inner + "</ns2:nfeResultMsg>\n </env:Body>\n</env:Envelope>", inner},
      {"fault: vazio sem erro", R"(<soap:Envelope xmlns:soap="http://www.w3.org/2003/05/soap-envelope"><soap:Body><soap:Fault><soap:Reason><soap:Text>x</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>)", ""},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    ::testing::internal::CaptureStdout();
    // The capture is read straight after the call, ahead of the assertion that can leave the test,
    // so the stream is restored either way.
    auto r = ReadSoapEnvelope(c.resposta);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.resposta + "\n");  // the whole answer is printed
    ASSERT_TRUE(r.has_value()) << r.error().Message();
    // For a fault this is an empty string with success, so a caller has to test for emptiness
    // itself; the fault's own children are not returned.
    EXPECT_EQ(*r, c.esperado);
  }
}

TEST(ReadSoapEnvelope, NotAnEnvelopeFails) {
  ::testing::internal::CaptureStdout();
  // A page with another root, a truncated envelope and empty input are errors, unlike the fault
  // above.
  EXPECT_FALSE(ReadSoapEnvelope("<html><body>erro</body></html>").has_value());
  EXPECT_FALSE(ReadSoapEnvelope("<soap:Envelope><soap:Body>").has_value());
  EXPECT_FALSE(ReadSoapEnvelope("").has_value());
  ::testing::internal::GetCapturedStdout();
}

TEST(NewRequest, HeadersAndNoSOAPActionForVoiding) {
  auto r = newRequest("https://sefaz.exemplo/ws", "urn:acao", "<x/>");
  ASSERT_TRUE(r.has_value());
  // Comparing the whole list fixes the order and number of headers too. Content-Length is the
  // body's size, here four characters.
  const std::vector<std::pair<std::string, std::string>> esperado = {
      {"SOAPAction", "urn:acao"},
      {"Content-Type", "application/soap+xml; charset=utf-8"},
      {"Content-Length", "4"},
      {"User-Agent", "MyUA/1.0"},
      {"Access-Control-Allow-Origin", "*"}};
  EXPECT_EQ(r->Headers, esperado);
  EXPECT_EQ(r->Body, "<x/>");
  EXPECT_EQ(r->Url, "https://sefaz.exemplo/ws");

  auto semAcao = newRequest("https://sefaz.exemplo/ws", "", "<x/>");
  ASSERT_TRUE(semAcao.has_value());
  // An empty action drops the header altogether instead of sending it blank, which leaves 5 - 1 =
  // 4.
  EXPECT_EQ(semAcao->Header("SOAPAction"), nullptr);
  EXPECT_EQ(semAcao->Headers.size(), 4u);

  // Rejected in turn: an empty address, a missing scheme, another protocol, a missing host, and a
  // space in the host.
  for (const char* ruim : {"", "sefaz.exemplo/ws", "ftp://x/y", "https://", "https://a b/"}) {
    SCOPED_TRACE(ruim);
    auto e = newRequest(ruim, "", "");
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().Message(), fmt::format("endereço inválido: {:?}", ruim));
  }
}

}  // namespace
}  // namespace tucano::soap
