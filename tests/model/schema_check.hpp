/*
 * Gives the tests an outside judge for the XML they write, plus access to the files under
 * tests/data. ValidateWithSchema passes the text to xmllint through a temporary file and returns
 * what the tool printed, trimmed so that success is exactly "validates". Paths start from
 * TUCANO_SOURCE_DIR, which the build must define as a string literal because it is joined to other
 * literals.
 */
#pragma once
// Validates an XML text against one of the official schemas in tests/data/schemas with
// xmllint; returns xmllint's output ("<file> validates" on success).
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tucano::testing {

// The process id in the file name keeps test processes that run at the same time apart; calls
// within one process reuse the same name.
inline std::string ValidateWithSchema(const std::string& xml, const std::string& schema) {
  const auto file = std::filesystem::temp_directory_path() / ("tucano-schema-" + std::to_string(::getpid()) + ".xml");
  // The stream is a temporary destroyed at the end of this statement, so the file is flushed and
  // closed before xmllint opens it.
  std::ofstream(file) << xml;
  // popen reads only standard output, while xmllint reports on standard error, hence the 2>&1.
  const std::string cmd = "xmllint --noout --schema " TUCANO_SOURCE_DIR "/tests/data/schemas/" + schema + " " +
                          file.string() + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    ::pclose(p);
  }
  std::filesystem::remove(file);
  const std::string prefix = file.string() + " ";
  if (out.starts_with(prefix)) out.erase(0, prefix.size());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Binary mode keeps line ends as stored, which matters to tests that compare whole texts. A file
// that can't be opened gives an empty string.
inline std::string ReadTestData(const std::string& name) {
  std::ifstream in(TUCANO_SOURCE_DIR "/tests/data/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The two-item note with a signature of the right shape (the schema does not check values).
inline std::string Assinada() {
  const std::string assinatura =
      "<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo><CanonicalizationMethod "
      "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/><SignatureMethod "
      "Algorithm=\"http://www.w3.org/2000/09/xmldsig#rsa-sha1\"/><Reference URI=\"#x\"><Transforms><Transform "
      "Algorithm=\"http://www.w3.org/2000/09/xmldsig#enveloped-signature\"/><Transform "
      "Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></Transforms><DigestMethod "
      "Algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\"/><DigestValue>c2lnbmF0dXJl</DigestValue></Reference>"
      "</SignedInfo><SignatureValue>c2lnbmF0dXJl</SignatureValue><KeyInfo><X509Data><X509Certificate>c2lnbmF0dXJl"
      "</X509Certificate></X509Data></KeyInfo></Signature>";
  std::string xml = testing::ReadTestData("assinatura/nfce-2itens.xml");
  // rfind picks the last closing tag, so the signature becomes the last child of NFe.
  xml.insert(xml.rfind("</NFe>"), assinatura);
  return xml;
}

}  // namespace tucano::testing
