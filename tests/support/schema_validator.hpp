#pragma once
// Validation against one of the official schemas of tests/data/schemas with libxml2, the
// schema compiled once per test process (xmllint does the same work, one process per file).
#include <memory>
#include <stdexcept>
#include <string>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

namespace tucano::testing {

class SchemaValidator {
 public:
  // The schema named `xsd` (e.g. "nfe_v4.00.xsd"), compiled on the first call.
  static const SchemaValidator& Get(const std::string& xsd) {
    static const SchemaValidator nfe("nfe_v4.00.xsd");
    if (xsd != "nfe_v4.00.xsd") throw std::invalid_argument(xsd);
    return nfe;
  }

  // "" when `xml` is valid; otherwise libxml2's messages, one per line.
  std::string Validate(const std::string& xml) const {
    std::string errors;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "nota.xml", nullptr, XML_PARSE_NONET), xmlFreeDoc);
    if (!doc) return "XML mal formado";
    std::unique_ptr<xmlSchemaValidCtxt, decltype(&xmlSchemaFreeValidCtxt)> ctx(xmlSchemaNewValidCtxt(schema_),
                                                                               xmlSchemaFreeValidCtxt);
    xmlSchemaSetValidStructuredErrors(ctx.get(), Collect, &errors);
    if (xmlSchemaValidateDoc(ctx.get(), doc.get()) != 0 && errors.empty()) errors = "inválido";
    return errors;
  }

  SchemaValidator(const SchemaValidator&) = delete;
  SchemaValidator& operator=(const SchemaValidator&) = delete;
  ~SchemaValidator() { xmlSchemaFree(schema_); }

 private:
  explicit SchemaValidator(const std::string& xsd) {
    const std::string path = std::string(TUCANO_SOURCE_DIR) + "/tests/data/schemas/" + xsd;
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(path.c_str());
    schema_ = xmlSchemaParse(parser);
    xmlSchemaFreeParserCtxt(parser);
    if (schema_ == nullptr) throw std::runtime_error("schema inválido: " + path);
  }

  static void Collect(void* out, xmlErrorPtr e) {
    auto* s = static_cast<std::string*>(out);
    *s += "linha " + std::to_string(e->line) + ": " + (e->message ? e->message : "");
  }

  xmlSchemaPtr schema_ = nullptr;
};

}  // namespace tucano::testing
