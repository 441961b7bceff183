#include "controller/assinar_nfce.hpp"

#include "function/files.hpp"
#include "services/assinar_xml.hpp"

namespace tucano::controller {
namespace {

// A ".ln4" or ".json" file is read (so a missing file is reported as such); converting it
// needs the LN4 and JSON readers, which this build does not include.
Result<std::string> lerEConverter(std::string_view texto, std::string_view tipo) {
  auto conteudo = function::ReadFile(std::string(texto));
  if (!conteudo) return Fail(Error::Wrap(std::move(conteudo.error()), fmt::format("erro ao ler o arquivo {}", tipo)));
  return Failf("erro ao converter {} para XML: conversor indisponível", tipo);
}

}  // namespace

Result<std::string> AssinarNFCe(std::string_view texto, const config::ConfigNfce& cfg) {
  if (cfg.NFE.Documento.empty()) {
    return Fail("As configurações não foram carregadas, executar LoadConfig antes desse método!");
  }
  std::string xml;
  if (texto.ends_with(".ln4")) {
    auto r = lerEConverter(texto, "LN4");
    if (!r) return Fail(std::move(r.error()));
  } else if (texto.ends_with(".json")) {
    auto r = lerEConverter(texto, "JSON");
    if (!r) return Fail(std::move(r.error()));
  } else if (texto.ends_with(".xml")) {
    auto conteudo = function::ReadFile(std::string(texto));
    if (!conteudo) return Fail(Error::Wrap(std::move(conteudo.error()), "erro ao ler o arquivo XML"));
    xml = std::move(*conteudo);
  } else if (texto.find("<infNFe Id=") != std::string_view::npos) {
    xml = texto;
  } else {
    return Fail("arquivo XML nulo");
  }
  auto assinado = services::AssinarXML(xml, cfg);
  if (!assinado) return Fail(Error::Wrap(std::move(assinado.error()), "Erro"));
  return std::move(assinado->XML);
}

}  // namespace tucano::controller
