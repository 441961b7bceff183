#pragma once
// The configuration workflows behind /getconfig and /loadconfigjson.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"

namespace tucano::controller {

// The stored configuration file ("config/config.json" beside the executable) re-encoded
// compactly with its secrets masked. Fails "configuração não encontrada",
// "erro ao ler configuração: ..." or "erro ao fazer parsing da configuração: ...".
[[nodiscard]] Result<std::string> GetConfig();

struct LoadedJson {
  config::ConfigNfce config;  // empty (no Documento) when the text was refused
  config::EmailConfig email;
  std::string message;  // "Arquivo configurado para NFCE", or why the text was refused
};
// Loads configuration text of kind "NFCE"; a text without certificate or password is refused.
LoadedJson LoadConfigJson(std::string_view text);

}  // namespace tucano::controller
