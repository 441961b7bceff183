#pragma once
// The signing workflow: a note (a file path or the XML itself) becomes a signed NFC-e.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"

namespace tucano::controller {

// Signs the note in `texto`: the file it names when it ends in ".ln4" or ".json" (converted
// to XML first) or ".xml", else the text itself when it holds "<infNFe Id=" or is an LN4
// note (converter::ln4::IsLN4). Fails with
// "As configurações não foram carregadas, executar LoadConfig antes desse método!" (no
// Documento), "erro ao ler o arquivo LN4|JSON|XML: ...", "erro ao converter LN4|JSON para
// XML: ...", "arquivo XML nulo", or "Erro: <signing error>".
[[nodiscard]] Result<std::string> AssinarNFCe(std::string_view texto, const config::ConfigNfce& cfg);

}  // namespace tucano::controller
