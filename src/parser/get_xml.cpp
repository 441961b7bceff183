#include "parser/get_xml.hpp"

#include "converter/json/conv_json.hpp"
#include "converter/json/ln4_style.hpp"
#include "converter/ln4/reader.hpp"
#include "core/files.hpp"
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

[[nodiscard]] Result<Entrada> DoRegistro(Result<model::InfNFe> inf, std::string_view failure) {
  if (!inf) return Fail(Error::Wrap(std::move(inf.error()), failure));
  Entrada e;
  e.Nota.InfNFe = std::move(*inf);
  return e;
}

[[nodiscard]] Result<Entrada> FromLN4(std::string_view text) {
  return DoRegistro(converter::ln4::LerLN4(text), "erro ao converter LN4 para XML");
}

[[nodiscard]] Result<Entrada> FromJSON(std::string_view bytes) {
  if (converter::json::IsLN4StyleJSON(bytes)) {
    auto text = converter::json::LN4StyleJSONToText(bytes);
    if (!text) return Fail(Error::Wrap(std::move(text.error()), "erro ao converter JSON LN4-style"));
    return FromLN4(*text);
  }
  return DoRegistro(converter::json::LerJson(bytes), "erro ao converter JSON para XML");
}

// An XML note: signed, as it came; unsigned, read as an NFe element or else as an infNFe one.
[[nodiscard]] Result<Entrada> FromXML(std::string xml) {
  Entrada e;
  if (xml.find("<SignedInfo") != std::string::npos || xml.find("<Signature") != std::string::npos) {
    e.Assinada = std::move(xml);
    return e;
  }
  const std::string tooMany = model::TooManyItems().Message();
  auto nfe = model::FromXML<model::NFe>(xml);
  if (nfe && nfe->InfNFe) {
    e.Nota = std::move(*nfe);
    e.Envelope = true;
    return e;
  }
  if (!nfe && nfe.error().Is(tooMany)) return Fail(std::move(nfe.error()));
  auto infNFe = model::FromXML<model::InfNFe>(xml);
  if (infNFe) {
    e.Nota.InfNFe = std::move(*infNFe);
    return e;
  }
  if (infNFe.error().Is(tooMany)) return Fail(std::move(infNFe.error()));
  return Fail("erro ao converter para XML: formato de entrada desconhecido ou inválido");
}

// A JSON note is an object: its first character, after blanks and a byte-order mark, is "{".
bool StartsAsJSON(std::string_view input) {
  if (input.starts_with("\xEF\xBB\xBF")) input.remove_prefix(3);
  const std::size_t first = input.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && input[first] == '{';
}

}  // namespace

// A path by its extension, JSON by its first character, LN4 by a line that starts with the key
// of ide/cUF, anything else as XML.
Result<Entrada> LerEntrada(std::string_view input) {
  if (input.ends_with(".ln4")) {
    auto text = ContentOf(input, ".ln4", "erro ao ler o arquivo LN4");
    if (!text) return Fail(std::move(text.error()));
    return FromLN4(*text);
  }
  if (input.ends_with(".json")) {
    auto bytes = ContentOf(input, ".json", "erro ao ler o arquivo JSON");
    if (!bytes) return Fail(std::move(bytes.error()));
    return FromJSON(*bytes);
  }
  if (StartsAsJSON(input)) return FromJSON(input);
  if (converter::ln4::IsLN4(input)) return FromLN4(input);
  auto xml = ContentOf(input, ".xml", "erro ao ler o arquivo XML");
  if (!xml) return Fail(std::move(xml.error()));
  return FromXML(std::move(*xml));
}

Result<std::string> GetXML(std::string_view input) {
  auto e = LerEntrada(input);
  if (!e) return Fail(std::move(e.error()));
  if (!e->Assinada.empty()) return std::move(e->Assinada);
  return e->Envelope ? model::ToXML(e->Nota) : model::ToXML(*e->Nota.InfNFe);
}

}  // namespace tucano::parser
