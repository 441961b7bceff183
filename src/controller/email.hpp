#pragma once
// Sending one e-mail with the sender the settings name.
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "core/error.hpp"
#include "email/enviar_email.hpp"

namespace tucano::controller {

// Sends to the one recipient with the sender chosen by `ProvedorOAuth`, compared exactly:
// "gmail.com" → Gmail; "hotmail.com", "outlook.com" or "office365.com" → Microsoft 365; anything
// else → plain SMTP. Fails "configuração de email não encontrada" when the settings lack what that
// sender needs (the sender address; Gmail: client id and refresh token; Microsoft 365: client id,
// tenant id and refresh token; plain SMTP: host, port, user and password), else with the
// sender's error. A refresh token the provider rotates in replaces the configured one in the
// configuration file when that file holds it (atomically; a failure is logged) and is handed to
// `aoRenovar` for the settings in memory.
[[nodiscard]] Result<void> EnviarEmail(const std::string& destinatario, std::string_view assunto,
                                       std::string_view corpo, const email::Anexos& anexos,
                                       const config::EmailConfig& cfg, const email::AoRenovarToken& aoRenovar = {});

}  // namespace tucano::controller
