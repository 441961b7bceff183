#pragma once
// The three senders of one e-mail message (plain text body and attachments): a plain SMTP
// server with user and password, Gmail and Microsoft 365 with an OAuth 2.0 refresh token.
// Every session requires a server certificate valid for the host name; credentials never go
// over an unencrypted session except to a server on loopback ("localhost", "127.0.0.1", "::1").
// Before any connection the sender and each recipient must be addresses that fit in an SMTP command
// ("endereço de e-mail inválido: ...", "nenhum destinatário informado"). No error or log line
// carries a secret.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "core/error.hpp"
#include "email/mensagem.hpp"

namespace tucano::email {

// Told the refresh token the provider handed out in place of the configured one, as soon as it
// arrives (also when the send then fails): the old one may stop working. May be empty.
using AoRenovarToken = std::function<void(const std::string& novoRefreshToken)>;

// Plain SMTP at Host:Port with SASL PLAIN (Usuario, Senha): one session checks the login, a
// second one sends. STARTTLS is required unless the host is on loopback (there it is used when
// offered); without it the login is refused. Fails "falha ao conectar ao servidor SMTP
// <host:porta>: ...", "falha na autenticação SMTP: ..." (logging "Aviso: Falha ao iniciar TLS:
// ..." when TLS did not start) or "falha ao enviar o e-mail: ...".
[[nodiscard]] Result<void> SendEmail(const std::vector<std::string>& destinatarios, std::string_view assunto,
                                     std::string_view corpo, const Anexos& anexos, const config::EmailConfig& cfg);

// Gmail: an access token from the refresh token (a rotated one goes to `aoRenovar`), then XOAUTH2 over STARTTLS on Gmail's
// submission server (port 587), one session to check the login and one to send. Fails
// "falha ao obter access token do Gmail: ...", "falha ao conectar ao servidor SMTP do Gmail: ...",
// "falha ao iniciar TLS do Gmail: ...", "falha na autenticação SMTP do Gmail: ..." or
// "falha ao enviar e-mail pelo Gmail: ...".
[[nodiscard]] Result<void> SendGmailEmail(const std::vector<std::string>& destinatarios, std::string_view assunto,
                                          std::string_view corpo, const Anexos& anexos, const config::EmailConfig& cfg,
                                          const AoRenovarToken& aoRenovar = {});

// Microsoft 365: an access token from the tenant's token endpoint (the rotated refresh token goes
// to `aoRenovar`), then one XOAUTH2 session over
// STARTTLS on the Microsoft 365 submission server (port 587). Fails "erro ao obter token do
// Outlook: ...", "falha ao conectar ao servidor SMTP do Outlook: ...", "falha ao iniciar TLS: ...",
// "falha na autenticação OAuth2 SMTP: ..." or with the failing step's own message.
[[nodiscard]] Result<void> SendOutlookEmail(const std::vector<std::string>& destinatarios, std::string_view assunto,
                                            std::string_view corpo, const Anexos& anexos,
                                            const config::EmailConfig& cfg, const AoRenovarToken& aoRenovar = {});

}  // namespace tucano::email
