#include "function/minify_xml.hpp"

#include <climits>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include "model/escape.hpp"

namespace tucano::function {
namespace {

std::string_view Text(const xmlChar* s) { return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view(); }

// The token writer behind the SAX callbacks: every token goes back out in document order.
struct Tokens {
  std::string out;

  static Tokens& Of(void* ctx) { return *static_cast<Tokens*>(ctx); }

  static void Start(void* ctx, const xmlChar* name, const xmlChar** atts) {
    std::string& out = Of(ctx).out;
    out.append("<").append(Text(name));
    for (const xmlChar** a = atts; a && a[0]; a += 2) {
      out.append(" ").append(Text(a[0])).append("=\"");
      model::AppendEscapedXML(out, Text(a[1]));
      out.push_back('"');
    }
    out.push_back('>');
  }
  static void End(void* ctx, const xmlChar* name) { Of(ctx).out.append("</").append(Text(name)).append(">"); }
  static void Characters(void* ctx, const xmlChar* ch, int len) {
    model::AppendEscapedXML(Of(ctx).out, std::string_view(reinterpret_cast<const char*>(ch), len), false);
  }
  static void Comment(void* ctx, const xmlChar* value) { Of(ctx).out.append("<!--").append(Text(value)).append("-->"); }
  static void Instruction(void* ctx, const xmlChar* target, const xmlChar* data) {
    std::string& out = Of(ctx).out;
    out.append("<?").append(Text(target));
    if (data && *data) out.append(" ").append(Text(data));
    out.append("?>");
  }
  static void Doctype(void* ctx, const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId) {
    std::string& out = Of(ctx).out;
    out.append("<!DOCTYPE ").append(Text(name));
    if (publicId) out.append(" PUBLIC \"").append(Text(publicId)).append("\"");
    if (systemId) out.append(publicId ? " \"" : " SYSTEM \"").append(Text(systemId)).append("\"");
    out.push_back('>');
  }
};

// Unicode white space at text[i]: its length in bytes, or 0.
std::size_t SpaceAt(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned c = b(0);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;                          // U+0085, U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;                             // U+1680
  if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
    return b(2) >= 0x80 ? 3 : 0;                                                       // U+2000-200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;                             // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;                             // U+3000
  return 0;
}

void EraseAll(std::string& s, std::string_view what, std::string_view with = {}) {
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  for (std::size_t at; (at = s.find(what, from)) != std::string::npos; from = at + what.size()) {
    out.append(s, from, at - from).append(with);
  }
  out.append(s, from);
  s.swap(out);
}

}  // namespace

Result<std::string> MinifyXML(std::string_view xml) {
  Tokens tokens;
  // The XML declaration is not a SAX event: it is copied as written.
  if (xml.starts_with("<?xml") && xml.size() > 5 && std::strchr(" \t\r\n", xml[5])) {
    const auto end = xml.find("?>");
    if (end == std::string_view::npos) return std::string();
    tokens.out.append(xml.substr(0, end + 2));
  }
  xmlSAXHandler sax{};
  sax.startElement = &Tokens::Start;
  sax.endElement = &Tokens::End;
  sax.characters = &Tokens::Characters;
  sax.ignorableWhitespace = &Tokens::Characters;
  sax.cdataBlock = &Tokens::Characters;
  sax.comment = &Tokens::Comment;
  sax.processingInstruction = &Tokens::Instruction;
  sax.internalSubset = &Tokens::Doctype;
  if (xml.size() <= static_cast<std::size_t>(INT_MAX)) {
    xmlInitParser();  // once per process; libxml2 guards it
    xmlParserCtxtPtr ctxt = xmlCreateMemoryParserCtxt(xml.data(), static_cast<int>(xml.size()));
    if (ctxt) {
      // References in attribute values come decoded only when entities are replaced. No
      // entity is ever declared (no declaration callback, and userData is not the context,
      // which keeps libxml2 from declaring them itself), so nothing else is expanded.
      xmlCtxtUseOptions(ctxt, XML_PARSE_NOENT | XML_PARSE_NONET);
      xmlSAXHandlerPtr own = ctxt->sax;
      ctxt->sax = &sax;
      ctxt->userData = &tokens;
      xmlParseDocument(ctxt);
      ctxt->sax = own;
      xmlFreeParserCtxt(ctxt);
    }
  }

  std::string& s = tokens.out;
  // Trim, drop line feeds and tabs, then collapse every run of white space to one blank.
  std::string joined;
  joined.reserve(s.size());
  bool pendingBlank = false;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\n' || s[i] == '\t') {
      ++i;
      continue;
    }
    if (const std::size_t n = SpaceAt(s, i)) {
      pendingBlank = true;
      i += n;
      continue;
    }
    if (pendingBlank && !joined.empty()) joined.push_back(' ');
    pendingBlank = false;
    joined.push_back(s[i++]);
  }
  EraseAll(joined, "> <", "><");
  EraseAll(joined, "&#x9;");
  return joined;
}

}  // namespace tucano::function
