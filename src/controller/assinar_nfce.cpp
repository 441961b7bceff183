/*
 * Chooses how to sign a note from the shape of its input, testing the file suffix first and the
 * content afterwards. LN4 and JSON notes are read into a record and signed from it, while XML is
 * signed as text. The routes meet in one result, so signing errors are wrapped in a single place.
 */
#include "controller/assinar_nfce.hpp"

#include "converter/json/conv_json.hpp"
#include "converter/ln4/reader.hpp"
#include "core/files.hpp"
#include "services/assinar_xml.hpp"

namespace tucano::controller {
namespace {

using Leitor = Result<model::InfNFe> (*)(std::string_view);

// Reads the ".ln4" or ".json" file `caminho` into the record.
Result<model::InfNFe> lerArquivo(std::string_view caminho, std::string_view tipo, Leitor ler) {
  auto conteudo = core::ReadFile(std::string(caminho));
  if (!conteudo) return Fail(Error::Wrap(std::move(conteudo.error()), fmt::format("erro ao ler o arquivo {}", tipo)));
  auto nota = ler(*conteudo);
  if (!nota) return Fail(Error::Wrap(std::move(nota.error()), fmt::format("erro ao converter {} para XML", tipo)));
  return nota;
}

}  // namespace

Result<std::string> AssinarNFCe(std::string_view texto, const config::ConfigNfce& cfg) {
  // An empty Documento marks settings that were never loaded or were refused, so this test comes
  // before any file is read.
  if (cfg.NFE.Documento.empty()) {
    return Fail("As configurações não foram carregadas, executar LoadConfig antes desse método!");
  }
  // A starting value only: each branch below either assigns a signing result or returns.
  Result<services::NotaAssinada> assinado = Fail("arquivo XML nulo");
  // Suffixes are compared exactly, so "nota.XML" is not taken as a path and goes on to the content
  // tests.
  if (texto.ends_with(".ln4") || texto.ends_with(".json")) {
    const bool ln4 = texto.ends_with(".ln4");
    auto nota = ln4 ? lerArquivo(texto, "LN4", converter::ln4::LerLN4) : lerArquivo(texto, "JSON", converter::json::LerJson);
    if (!nota) return Fail(std::move(nota.error()));
    assinado = services::AssinarNota(std::move(*nota), cfg);
  } else if (texto.ends_with(".xml")) {
    auto conteudo = core::ReadFile(std::string(texto));
    if (!conteudo) return Fail(Error::Wrap(std::move(conteudo.error()), "erro ao ler o arquivo XML"));
    assinado = services::AssinarXML(*conteudo, cfg);
  } else if (texto.find("<infNFe Id=") != std::string_view::npos) {
    assinado = services::AssinarXML(texto, cfg);
  } else if (converter::ln4::IsLN4(texto)) {
    auto nota = converter::ln4::LerLN4(texto);
    if (!nota) return Fail(Error::Wrap(std::move(nota.error()), "erro ao converter LN4 para XML"));
    assinado = services::AssinarNota(std::move(*nota), cfg);
  } else {
    return Fail("arquivo XML nulo");
  }
  if (!assinado) return Fail(Error::Wrap(std::move(assinado.error()), "Erro"));
  return std::move(assinado->XML);
}

}  // namespace tucano::controller
