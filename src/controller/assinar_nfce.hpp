#pragma once
// The signing workflow: a note (a file path or the XML itself) becomes a signed NFC-e.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"

namespace tucano::controller {

// Signs the note in `texto`: the file it names when it ends in ".xml" (".ln4" and ".json"
// files are read but need the input converters), else the text itself when it holds
// "<infNFe Id=". Fails with "As configurações não foram carregadas, executar LoadConfig antes
// desse método!" (no Documento), "erro ao ler o arquivo XML: ...", "arquivo XML nulo", or
// "Erro: <signing error>".
[[nodiscard]] Result<std::string> AssinarNFCe(std::string_view texto, const config::ConfigNfce& cfg);

}  // namespace tucano::controller
