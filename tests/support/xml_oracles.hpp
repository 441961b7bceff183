#pragma once
// Independent checks of produced XML: xmlsec1 verifies signatures, xmllint validates
// against the official schemas.
#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_certs.hpp"

namespace tucano::testing {

// Writes `xml` to a new file in the certificate directory and returns its path.
inline std::filesystem::path EscreverTemp(const std::string& xml, const std::string& name) {
  static int seq = 0;
  auto p = TestCerts::Get().Dir() / (std::to_string(++seq) + "-" + name);
  std::ofstream(p, std::ios::binary) << xml;
  return p;
}

// xmlsec1 --verify of the signature over the element named `tag` (Id attribute), trusting
// only the test CA. Status 0 and "OK" in the text when the signature verifies.
inline Saida VerificarAssinatura(const std::string& xml, const std::string& tag) {
  const auto file = EscreverTemp(xml, "assinado.xml");
  return Executar("xmlsec1 --verify --id-attr:Id " + tag + " --trusted-pem " +
                  TestCerts::Get().Path("ca.pem").string() + " " + file.string() + " 2>&1");
}

// xmllint --schema with one of the XSDs of tests/data/schemas (e.g. "nfe_v4.00.xsd").
inline Saida ValidarSchema(const std::string& xml, const std::string& xsd) {
  const auto file = EscreverTemp(xml, "validar.xml");
  return Executar("xmllint --noout --schema " + std::string(TUCANO_SOURCE_DIR) + "/tests/data/schemas/" + xsd +
                  " " + file.string() + " 2>&1");
}

}  // namespace tucano::testing
