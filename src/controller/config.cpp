/*
 * Shows the stored configuration with its secrets masked, and accepts or refuses configuration
 * text sent by a caller.
 */
#include "controller/config.hpp"

#include "config/config_json.hpp"
#include "config/load.hpp"
#include "core/logx.hpp"
#include "core/files.hpp"

namespace tucano::controller {

Result<std::string> GetConfig() {
  auto found = core::FileExists("config/config.json");
  if (!found || !found->exists) return Fail("configuração não encontrada");
  auto text = core::ReadFile(found->path);
  if (!text) return Fail(Error::Wrap(std::move(text.error()), "erro ao ler configuração"));
  auto cfg = config::DecodeConfig(*text);
  if (!cfg) return Fail(Error::Wrap(std::move(cfg.error()), "erro ao fazer parsing da configuração"));
  // Masking happens in this encoding step, which is why the file's own text is never returned
  // directly.
  return config::EncodeConfig(*cfg, config::Layout::Compact, config::Secrets::Masked);
}

LoadedJson LoadConfigJson(std::string_view text) {
  constexpr std::string_view kind = "NFCE";
  auto loaded = config::LoadConfigJson(text, kind);
  if (!loaded) return {.config = {}, .email = {}, .message = loaded.error().Message()};
  // Checked after loading, because a file named by CaminhoCertificado may have filled the
  // certificate by then.
  if (loaded->config.NFE.Certificado.empty()) {
    logx::Printf("Certificado nao configurado para {}", kind);
    // The loaded settings are dropped, so a refusal never hands over a half-usable configuration;
    // the caller recognises it by the empty Documento.
    return {.config = {}, .email = {}, .message = fmt::format("Certificado não configurado para {}", kind)};
  }
  if (loaded->config.NFE.SenhaCertificado.empty()) {
    logx::Printf("Senha nao configurada para {}", kind);
    return {.config = {}, .email = {}, .message = fmt::format("Senha do certificado não configurado para {}", kind)};
  }
  logx::Printf("Arquivo configurado para {}", kind);
  return {.config = std::move(loaded->config),
          .email = std::move(loaded->email),
          .message = fmt::format("Arquivo configurado para {}", kind)};
}

}  // namespace tucano::controller
