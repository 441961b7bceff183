#pragma once
// Test helper: evaluates XPath expressions on an XML text with libxml2.
#include <memory>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/xpath.h>

namespace tucano::testing {

class XPathDoc {
 public:
  explicit XPathDoc(const std::string& xml)
      : doc_(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "test.xml", nullptr, XML_PARSE_NONET),
             xmlFreeDoc) {}

  bool Ok() const { return doc_ != nullptr; }

  // The text of every node the expression selects (elements: their content; attributes: their value).
  std::vector<std::string> All(const std::string& expr) const {
    std::vector<std::string> out;
    if (!doc_) return out;
    std::unique_ptr<xmlXPathContext, decltype(&xmlXPathFreeContext)> ctx(xmlXPathNewContext(doc_.get()),
                                                                          xmlXPathFreeContext);
    std::unique_ptr<xmlXPathObject, decltype(&xmlXPathFreeObject)> res(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.c_str()), ctx.get()), xmlXPathFreeObject);
    if (!res || res->type != XPATH_NODESET || res->nodesetval == nullptr) return out;
    for (int i = 0; i < res->nodesetval->nodeNr; ++i) {
      xmlChar* text = xmlNodeGetContent(res->nodesetval->nodeTab[i]);
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      xmlFree(text);
    }
    return out;
  }

  // The text of the single node selected, or "<n nodes>" when there is not exactly one.
  std::string One(const std::string& expr) const {
    auto all = All(expr);
    if (all.size() != 1) return "<" + std::to_string(all.size()) + " nodes>";
    return all[0];
  }

  // How many nodes the expression selects.
  std::size_t Count(const std::string& expr) const { return All(expr).size(); }

 private:
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc_;
};

// "a/b" → an XPath on local names anywhere in the document ("//*[local-name()='a']/*[...='b']"),
// namespaces ignored.
inline std::string L(const std::string& caminho) {
  std::string out = "/";
  for (std::size_t at = 0;;) {
    const auto barra = caminho.find('/', at);
    out += "/*[local-name()='" + caminho.substr(at, barra - at) + "']";
    if (barra == std::string::npos) return out;
    at = barra + 1;
  }
}
// The text of the single node at `caminho` (local names), as XPathDoc::One.
inline std::string Um(const std::string& xml, const std::string& caminho) { return XPathDoc(xml).One(L(caminho)); }
// How many nodes are at `caminho` (local names).
inline std::size_t Quantos(const std::string& xml, const std::string& caminho) { return XPathDoc(xml).Count(L(caminho)); }

}  // namespace tucano::testing
