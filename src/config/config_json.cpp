/*
 * Converts the configuration between JSON text and ConfigNfce, driven by the field tables. Reading
 * goes from ParseJSON to DecodeConfigJson, which hands each recognised section to DecodeSection;
 * the first failure ends the whole read. Writing builds a section object from each struct, dumps
 * the document and passes the text through EscapeHTMLInJSON last, because that step works on
 * finished JSON text.
 */
#include "config/config_json.hpp"

#include <algorithm>
#include <cctype>

#include "core/base64.hpp"
#include "core/json_depth.hpp"

namespace tucano::config {
namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many bytes from b as a has. The casts
  // matter too: tolower is undefined for negative char values, which UTF-8 bytes can be.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The field named `key`: the exact member name first, then one equal without regard to case.
template <typename Section>
const Field<Section>* FindField(std::span<const Field<Section>> fields, std::string_view key) {
  for (const auto& f : fields) {
    if (f.member == key) return &f;
  }
  for (const auto& f : fields) {
    if (EqualFold(f.member, key)) return &f;
  }
  return nullptr;
}

std::string_view TypeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return "objeto";
    case Json::value_t::array: return "lista";
    case Json::value_t::boolean: return "booleano";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "número";
    // Callers deal with null before asking for a name, so it is not reported as "texto".
    default: return "texto";
  }
}

// Fills `out` from the members of `obj`; null members leave a field as it is.
template <typename Section>
Result<void> DecodeSection(const Json& obj, std::string_view name, std::span<const Field<Section>> fields,
                           Section& out) {
  if (obj.is_null()) return {};
  if (!obj.is_object()) return Failf("o membro \"{}\" deve ser um objeto, não {}", name, TypeName(obj));
  for (const auto& [key, value] : obj.items()) {
    const Field<Section>* f = FindField(fields, key);
    // This skip precedes the type check, so an unknown member may hold any type and {"UF": null}
    // is no error.
    if (f == nullptr || value.is_null()) continue;
    if (!value.is_string()) return Failf("o membro \"{}.{}\" deve ser texto, não {}", name, f->member, TypeName(value));
    const auto& text = value.template get_ref<const std::string&>();
    if (f->base64) {
      // The struct keeps raw bytes, not their JSON form: "AQID" is stored as the three bytes 1, 2,
      // 3.
      auto bytes = core::Base64Decode(text);
      if (!bytes) return Fail(std::move(bytes.error()));
      out.*(f->value) = std::move(*bytes);
    } else {
      // Keys that differ only in case reach the same field in document order, so
      // {"UF":"SP","uf":"RJ"} leaves "RJ".
      out.*(f->value) = text;
    }
  }
  return {};
}

template <typename Section>
Json EncodeSection(const Section& s, std::span<const Field<Section>> fields, Secrets secrets) {
  Json obj = Json::object();
  for (const auto& f : fields) {
    const std::string& v = s.*(f.value);
    if (v.empty()) continue;
    // Masking is decided before base64, so a masked certificate is also "***". Masked text is for
    // display: reading it back would store the asterisks as the password or token.
    if (f.secret && secrets == Secrets::Masked) {
      obj[std::string(f.member)] = "***";
    } else {
      obj[std::string(f.member)] = f.base64 ? core::Base64Encode(v) : v;
    }
  }
  return obj;
}

}  // namespace

Result<Json> ParseJSON(std::string_view text) {
  if (auto depth = core::CheckJsonDepth(text); !depth) return Fail(std::move(depth.error()));
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    // The parser counts bytes from 1 and counts the end of input as one more. The six characters
    // {"a":1 fail at byte 7, past the end, while {"a":x} fails at position 6.
    if (e.byte > text.size()) return Fail("JSON inválido: fim inesperado do texto");
    return Failf("JSON inválido: erro de sintaxe na posição {}", e.byte);
  }
}

Result<ConfigNfce> DecodeConfigJson(const Json& doc) {
  ConfigNfce cfg;
  if (doc.is_null()) return cfg;  // a JSON null decodes as nothing set
  if (!doc.is_object()) return Failf("a configuração deve ser um objeto JSON, não {}", TypeName(doc));
  for (const auto& [key, value] : doc.items()) {
    if (EqualFold(key, "NFE")) {
      // An absent section keeps its default empty strings, so neither section is required.
      if (auto r = DecodeSection(value, "NFE", NFEFields(), cfg.NFE); !r) return Fail(std::move(r.error()));
    } else if (EqualFold(key, "EMAIL")) {
      if (auto r = DecodeSection(value, "EMAIL", EmailFields(), cfg.EMAIL); !r) return Fail(std::move(r.error()));
    }
  }
  return cfg;
}

Result<ConfigNfce> DecodeConfig(std::string_view text) {
  auto doc = ParseJSON(text);
  if (!doc) return Fail(std::move(doc.error()));
  return DecodeConfigJson(*doc);
}

std::string EncodeConfig(const ConfigNfce& cfg, Layout layout, Secrets secrets) {
  Json doc = Json::object();
  doc["NFE"] = EncodeSection(cfg.NFE, NFEFields(), secrets);
  doc["EMAIL"] = EncodeSection(cfg.EMAIL, EmailFields(), secrets);
  int indent = layout == Layout::Indented ? 2 : -1;
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw. An
  // indent of -1 gives a single line.
  return EscapeHTMLInJSON(doc.dump(indent, ' ', false, Json::error_handler_t::replace));
}

std::string EscapeHTMLInJSON(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9, so the third byte picks the escape.
      // The bound in the condition keeps a sequence cut off at the end from being read past it.
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the two remaining bytes of the character; the loop's own step passes the first.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace tucano::config
