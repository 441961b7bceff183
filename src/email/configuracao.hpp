#pragma once
// What the e-mail senders share: the providers' addresses (with their test-only overrides),
// the time limits, the check of an address and the masking of secrets in outside text.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "email/transporte.hpp"

namespace tucano::email {

// Each SMTP session: 15 s to connect, 120 s in all. Each token request: 10 s, 10 s.
inline constexpr Limites kLimiteSMTP{std::chrono::seconds(15), std::chrono::seconds(120)};
inline constexpr Limites kLimiteToken{std::chrono::seconds(10), std::chrono::seconds(10)};

struct Enderecos {
  std::string GmailHost = "smtp.gmail.com";
  std::string GmailPorta = "587";
  std::string GmailToken = "https://oauth2.googleapis.com/token";
  std::string OutlookHost = "smtp.office365.com";
  std::string OutlookPorta = "587";
  std::string OutlookLogin = "https://login.microsoftonline.com";  // + "/<tenant>/oauth2/v2.0/token"
  std::string CAExtra;  // PEM of further trusted CAs; none in production
};

// The providers' real addresses, each replaced by its environment variable when that is set
// (for tests only): TUCANO_TESTE_GMAIL_SMTP and TUCANO_TESTE_OUTLOOK_SMTP ("host:porta"),
// TUCANO_TESTE_GMAIL_TOKEN_URL, TUCANO_TESTE_OUTLOOK_LOGIN_URL, and TUCANO_TESTE_EMAIL_CA (a PEM
// file whose CAs are trusted beside the system's; unreadable → none).
Enderecos EnderecosEmail();

// Fails "endereço de e-mail inválido: \"<addr>\"" for an empty address or one holding CR, LF,
// '<' or '>' (each would change the SMTP command it is written into).
[[nodiscard]] Result<void> VerificarEndereco(std::string_view endereco);

// `texto` with every non-empty secret of `cfg` (password, client secret, tokens) and each of
// `outros` replaced by "***": for text that came from outside (a server's answer).
std::string OcultarSegredos(std::string texto, const config::EmailConfig& cfg,
                            const std::vector<std::string>& outros = {});

}  // namespace tucano::email
