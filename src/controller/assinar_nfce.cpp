#include "controller/assinar_nfce.hpp"

#include "converter/json/conv_json.hpp"
#include "converter/ln4/reader.hpp"
#include "core/files.hpp"
#include "services/assinar_xml.hpp"

namespace tucano::controller {
namespace {

using Conversor = Result<std::string> (*)(std::string_view);

// Reads the ".ln4" or ".json" file `caminho` and converts its content to infNFe XML.
Result<std::string> lerEConverter(std::string_view caminho, std::string_view tipo, Conversor converter) {
  auto conteudo = core::ReadFile(std::string(caminho));
  if (!conteudo) return Fail(Error::Wrap(std::move(conteudo.error()), fmt::format("erro ao ler o arquivo {}", tipo)));
  auto xml = converter(*conteudo);
  if (!xml) return Fail(Error::Wrap(std::move(xml.error()), fmt::format("erro ao converter {} para XML", tipo)));
  return xml;
}

}  // namespace

Result<std::string> AssinarNFCe(std::string_view texto, const config::ConfigNfce& cfg) {
  if (cfg.NFE.Documento.empty()) {
    return Fail("As configurações não foram carregadas, executar LoadConfig antes desse método!");
  }
  std::string xml;
  if (texto.ends_with(".ln4") || texto.ends_with(".json")) {
    const bool ln4 = texto.ends_with(".ln4");
    auto r = ln4 ? lerEConverter(texto, "LN4", converter::ln4::ConvLN4toXML)
                 : lerEConverter(texto, "JSON", converter::json::ConvJson);
    if (!r) return Fail(std::move(r.error()));
    xml = std::move(*r);
  } else if (texto.ends_with(".xml")) {
    auto conteudo = core::ReadFile(std::string(texto));
    if (!conteudo) return Fail(Error::Wrap(std::move(conteudo.error()), "erro ao ler o arquivo XML"));
    xml = std::move(*conteudo);
  } else if (texto.find("<infNFe Id=") != std::string_view::npos) {
    xml = texto;
  } else if (converter::ln4::IsLN4(texto)) {
    auto r = converter::ln4::ConvLN4toXML(texto);
    if (!r) return Fail(Error::Wrap(std::move(r.error()), "erro ao converter LN4 para XML"));
    xml = std::move(*r);
  } else {
    return Fail("arquivo XML nulo");
  }
  auto assinado = services::AssinarXML(xml, cfg);
  if (!assinado) return Fail(Error::Wrap(std::move(assinado.error()), "Erro"));
  return std::move(assinado->XML);
}

}  // namespace tucano::controller
