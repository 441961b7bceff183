#include "parser/get_xml.hpp"

#include "converter/json/conv_json.hpp"
#include "converter/json/ln4_style.hpp"
#include "converter/ln4/reader.hpp"
#include "core/files.hpp"
#include "model/nfe.hpp"
#include "model/limits.hpp"
#include "model/xml.hpp"

namespace tucano::parser {
namespace {

// The file named by `input` when it ends with `extension`, else the input itself.
[[nodiscard]] Result<std::string> ContentOf(std::string_view input, std::string_view extension,
                                            std::string_view failure) {
  if (!input.ends_with(extension)) return std::string(input);
  auto content = core::ReadFile(std::string(input));
  if (!content) return Fail(Error::Wrap(std::move(content.error()), failure));
  return content;
}

[[nodiscard]] Result<std::string> FromLN4(std::string_view text) {
  auto xml = converter::ln4::ConvLN4toXML(text);
  if (!xml) return Fail(Error::Wrap(std::move(xml.error()), "erro ao converter LN4 para XML"));
  return xml;
}

[[nodiscard]] Result<std::string> FromJSON(std::string_view bytes) {
  if (converter::json::IsLN4StyleJSON(bytes)) {
    auto text = converter::json::LN4StyleJSONToText(bytes);
    if (!text) return Fail(Error::Wrap(std::move(text.error()), "erro ao converter JSON LN4-style"));
    return FromLN4(*text);
  }
  auto xml = converter::json::ConvJson(bytes);
  if (!xml) return Fail(Error::Wrap(std::move(xml.error()), "erro ao converter JSON para XML"));
  return xml;
}

// A JSON note is an object: its first character, after blanks and a byte-order mark, is "{".
bool StartsAsJSON(std::string_view input) {
  if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
  const std::size_t first = input.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && input[first] == '{';
}

// The XML form of the input before normalisation: a path by its extension, JSON by its
// first character, LN4 by a line that starts with the key of ide/cUF, anything else as XML.
[[nodiscard]] Result<std::string> ToXMLText(std::string_view input) {
  if (input.ends_with(".ln4")) {
    auto text = ContentOf(input, ".ln4", "erro ao ler o arquivo LN4");
    if (!text) return text;
    return FromLN4(*text);
  }
  if (input.ends_with(".json")) {
    auto bytes = ContentOf(input, ".json", "erro ao ler o arquivo JSON");
    if (!bytes) return bytes;
    return FromJSON(*bytes);
  }
  if (StartsAsJSON(input)) return FromJSON(input);
  if (converter::ln4::IsLN4(input)) return FromLN4(input);
  return ContentOf(input, ".xml", "erro ao ler o arquivo XML");
}

}  // namespace

Result<std::string> GetXML(std::string_view input) {
  auto xml = ToXMLText(input);
  if (!xml) return xml;
  if (xml->find("<SignedInfo") != std::string::npos || xml->find("<Signature") != std::string::npos) return xml;
  const std::string tooMany = model::TooManyItems().Message();
  auto nfe = model::FromXML<model::NFe>(*xml);
  if (nfe) return model::ToXML(*nfe);
  if (nfe.error().Is(tooMany)) return Fail(std::move(nfe.error()));
  auto infNFe = model::FromXML<model::InfNFe>(*xml);
  if (infNFe) return model::ToXML(*infNFe);
  if (infNFe.error().Is(tooMany)) return Fail(std::move(infNFe.error()));
  return Fail("erro ao converter para XML: formato de entrada desconhecido ou inválido");
}

}  // namespace tucano::parser
