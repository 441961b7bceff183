#pragma once
// The network under the e-mail senders: one SMTP session (STARTTLS, SASL PLAIN or XOAUTH2,
// optionally one message) and one HTTPS form POST, each with a connect limit and an overall
// limit. Server certificates are checked against the host name with the system's trusted
// roots plus the extra CAs given.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace tucano::email {

struct Limites {
  std::chrono::milliseconds Conexao;  // TCP connect (and TLS handshake of an HTTPS request)
  std::chrono::milliseconds Total;    // the whole session or request
};

enum class Mecanismo { Plain, XOAuth2 };

struct SessaoSMTP {
  std::string Host;
  std::string Port;
  // STARTTLS required; when false it is used if the server offers it, else the session stays
  // unencrypted (the callers allow that only for a server on loopback).
  bool ExigirTLS = true;
  Mecanismo Autenticacao = Mecanismo::Plain;
  std::string Usuario;  // PLAIN user name, or the XOAUTH2 address
  std::string Segredo;  // PLAIN password or XOAUTH2 access token: never logged
  // Empty: the session only connects, starts TLS and logs in, then says QUIT.
  std::string Remetente;
  std::vector<std::string> Destinatarios;
  std::string Mensagem;  // sent with bare line feeds turned into CRLF (dot-stuffed by the client)
  std::string CAExtra;   // PEM of further trusted CAs (may be empty)
  Limites Limite;
};

// The reason of a Fase::TLS failure when STARTTLS was required and the server does not offer it.
inline constexpr std::string_view kSemSTARTTLS = "o servidor não oferece STARTTLS";

// The step a session failed in.
enum class Fase { Conexao, TLS, Autenticacao, Envio };

struct FalhaSMTP {
  Fase Etapa;
  std::string Motivo;  // the client's message, with the server's last answer when there is one
};

// Runs one SMTP session. The server must offer AUTH: a session without it fails at
// Fase::Autenticacao ("o servidor não oferece AUTH") before any message byte is sent.
// `tlsIniciado` tells whether STARTTLS completed (also on failure).
[[nodiscard]] std::expected<void, FalhaSMTP> ExecutarSMTP(const SessaoSMTP& s, bool* tlsIniciado = nullptr);

struct RespostaHTTP {
  int Status = 0;
  std::string Corpo;
};

// POSTs the fields (form-encoded, in order) to an https:// address; no proxy, no redirect.
// Fails with libcurl's message (e.g. a time limit or a certificate that does not verify).
[[nodiscard]] Result<RespostaHTTP> PostFormulario(const std::string& url,
                                                  const std::vector<std::pair<std::string, std::string>>& campos,
                                                  const std::string& caExtra, Limites limite);

// The fields form-encoded (application/x-www-form-urlencoded), in order.
std::string CodificarFormulario(const std::vector<std::pair<std::string, std::string>>& campos);

}  // namespace tucano::email
