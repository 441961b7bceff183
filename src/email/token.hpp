#pragma once
// OAuth 2.0 access tokens from a refresh token (the refresh-token grant), one request per
// message; nothing is cached.
#include <chrono>
#include <string>

#include "config/config.hpp"
#include "core/error.hpp"

namespace tucano::email {

struct TokenOAuth {
  std::string AccessToken;  // secret
  std::string TokenType;
  std::chrono::system_clock::time_point Expiry;  // now + "expires_in" (epoch when absent)
  std::string RefreshToken;                      // a new one, when the provider sends it (secret)
};

// Gmail: POSTs grant_type=refresh_token, refresh_token, client_id and client_secret to Google's
// token endpoint. Logs the request's diagnostics with every secret masked. Fails
// "falha ao obter novo token do Gmail: <cause>" (also logged as "Erro ao obter novo token do
// Gmail: <cause>"); the cause is the transport error, the provider's refusal
// ("o provedor recusou o token (status <n>): <answer>") or "resposta sem access_token".
[[nodiscard]] Result<TokenOAuth> getGmailAccessToken(const config::EmailConfig& cfg);

// Microsoft 365: POSTs client_id, client_secret (when configured), grant_type=refresh_token,
// refresh_token and scope (SMTP.Send and offline_access) to <login>/<TenantID>/oauth2/v2.0/token.
// Microsoft rotates the refresh token: the answer's new one is in `RefreshToken`. Fails "erro ao
// fazer requisição: <cause>", "token request failed: <answer body>" (status other than 200), the
// JSON reader's message, or "resposta sem access_token". Secrets in an answer are masked.
[[nodiscard]] Result<TokenOAuth> getOutlookAccessToken(const config::EmailConfig& cfg);

}  // namespace tucano::email
