#pragma once
// Loading a configuration from a file or from text, its final validation, and the
// e-mail settings split off from it.
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "config/config_json.hpp"
#include "core/error.hpp"

namespace tucano::config {

struct Loaded {
  ConfigNfce config;
  EmailConfig email;  // the e-mail settings kept in memory for sending mail
};

// Reads the nested-form file at `path` (relative to the working directory), sets
// `Documento` to `documento`, takes `certificado` (even empty) in place of the configured
// certificate or else reads `CaminhoCertificado` (Windows forms translated; when it cannot be
// read, a stored `Certificado` is kept with a logged warning), lets a non-empty `senha` replace
// `SenhaCertificado`, then validates with carregarConfig. Fails "erro ao ler o arquivo JSON: ...",
// "erro ao fazer parsing do JSON: ...", "erro ao ler o arquivo .pfx: ...",
// "documento <d> não encontrado!" or carregarConfig's errors; the first three are also printed.
[[nodiscard]] Result<Loaded> LoadConfig(const std::string& path, std::string_view documento,
                                        const std::optional<std::string>& certificado, std::string_view senha);

// Reads configuration text in nested form, nested under "NFCE", or flat (the NFE members
// at top level); EMAIL aliases ("EmailRemetente", "Port", ...) are mapped to their names.
// The file named by `CaminhoCertificado` replaces `Certificado`. Fails
// "erro ao fazer parsing do JSON: ...", "erro ao abrir o arquivo .pfx: ...",
// "erro ao ler o arquivo .pfx: ..." (also printed) or carregarConfig's errors.
[[nodiscard]] Result<Loaded> LoadConfigJson(std::string_view text, std::string_view documento);

// Final validation shared by the loaders: `Documento` must be NFCE or NFE (any case),
// QR code "2" needs a token; the e-mail settings are the whole EMAIL section. Fails
// "documento <d> não reconhecido" or "Para gerar o QR Code v2.00, precisa informar o IdToken e o Token!".
[[nodiscard]] Result<Loaded> carregarConfig(ConfigNfce cfg);

// The members of `obj` whose names match an NFE member (without regard to case), renamed
// to that member; all others dropped.
Json normalizeFlatConfigKeys(const Json& obj);

}  // namespace tucano::config
