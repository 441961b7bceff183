/*
 * Sends a message by one of three routes: a password login to the configured server, or a token
 * login to Gmail or Outlook. Each route vets the addresses, fills a session record, runs it
 * through ExecutarSMTP and turns the phase that failed into an error text with the secrets masked.
 * The password and Gmail routes run the session twice, first with no message set, to tell login
 * failures apart, then with the message added. The Outlook route runs it once, message included.
 */
#include "email/enviar_email.hpp"

#include "core/logx.hpp"
#include "email/configuracao.hpp"
#include "email/token.hpp"
#include "email/transporte.hpp"

namespace tucano::email {
namespace {

// The refusal of a login over a session that could not be encrypted.
constexpr std::string_view kSemCriptografia =
    "conexão sem criptografia: a senha só é enviada sem TLS a um servidor em loopback";

bool Loopback(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "::1"; }

// Checks the sender first, then the recipients in order, and stops at the first failure. The
// senders call it before requesting a token or opening a session.
Result<void> VerificarEnderecos(const std::vector<std::string>& destinatarios, const config::EmailConfig& cfg) {
  if (auto ok = VerificarEndereco(cfg.Email); !ok) return ok;
  if (destinatarios.empty()) return Fail("nenhum destinatário informado");
  for (const auto& d : destinatarios) {
    if (auto ok = VerificarEndereco(d); !ok) return ok;
  }
  return {};
}

// The entries "a" and "b" give "[a b]", and an empty list gives "[]".
std::string Lista(const std::vector<std::string>& enderecos) {
  std::string out = "[";
  for (std::size_t i = 0; i < enderecos.size(); ++i) out += (i ? " " : "") + enderecos[i];
  return out + "]";
}

// An error from a session's failure, the secrets masked.
Error Causa(const FalhaSMTP& f, const config::EmailConfig& cfg) { return Error(OcultarSegredos(f.Motivo, cfg)); }

// Fills in what the three routes share. The caller must still set the mechanism and the secret,
// and add the message with ComMensagem. Usuario starts as the sender's address, which the token
// routes keep and SendEmail replaces with cfg.Usuario.
SessaoSMTP Sessao(std::string host, std::string porta, const config::EmailConfig& cfg, const Enderecos& end) {
  SessaoSMTP s;
  s.Host = std::move(host);
  s.Port = std::move(porta);
  s.CAExtra = end.CAExtra;
  s.Limite = kLimiteSMTP;
  s.Usuario = cfg.Email;
  return s;
}

void ComMensagem(SessaoSMTP& s, const std::vector<std::string>& destinatarios, const config::EmailConfig& cfg,
                 std::string mensagem) {
  s.Remetente = cfg.Email;
  s.Destinatarios = destinatarios;
  s.Mensagem = std::move(mensagem);
}

// Hands a refresh token that differs from the configured one to `aoRenovar`.
void Renovado(const std::string& novo, const config::EmailConfig& cfg, const AoRenovarToken& aoRenovar) {
  // An empty or unchanged token causes no call, and the last test lets callers pass an empty
  // callback, which would throw if invoked.
  if (!novo.empty() && novo != cfg.RefreshToken && aoRenovar) aoRenovar(novo);
}

}  // namespace

Result<void> SendEmail(const std::vector<std::string>& destinatarios, std::string_view assunto, std::string_view corpo,
                       const Anexos& anexos, const config::EmailConfig& cfg) {
  if (auto ok = VerificarEnderecos(destinatarios, cfg); !ok) return ok;
  const Enderecos end = EnderecosEmail();
  const std::string endereco = cfg.Host + ":" + cfg.Port;
  SessaoSMTP s = Sessao(cfg.Host, cfg.Port, cfg, end);
  // Encryption is demanded of every host but loopback, because this route logs in with the
  // password itself.
  s.ExigirTLS = !Loopback(cfg.Host);
  s.Usuario = cfg.Usuario;
  s.Segredo = cfg.Senha;
  s.Autenticacao = Mecanismo::Plain;

  bool tls = false;
  auto login = ExecutarSMTP(s, &tls);
  if (!login) {
    const FalhaSMTP& f = login.error();
    if (f.Etapa == Fase::Conexao) {
      return Fail(Error::Wrap(Causa(f, cfg), fmt::format("falha ao conectar ao servidor SMTP {}", endereco)));
    }
    if (f.Etapa == Fase::TLS) {
      logx::Printf("Aviso: Falha ao iniciar TLS: {}", Causa(f, cfg).Message());
      // A server without STARTTLS gets the text that explains why the password was withheld; other
      // TLS failures keep their own cause. Both are reported as authentication failures, with the
      // TLS detail going to the log.
      if (f.Motivo == kSemSTARTTLS) return Fail(Error::Wrap(Error(std::string(kSemCriptografia)), "falha na autenticação SMTP"));
    }
    return Fail(Error::Wrap(Causa(f, cfg), "falha na autenticação SMTP"));
  }
  // Reached after a successful login, so an unencrypted session is just logged here and the
  // sending goes on.
  if (!tls) logx::Printf("Aviso: Falha ao iniciar TLS: {}", kSemSTARTTLS);

  // Built after the login, so a wrong host or password is reported ahead of a problem with the
  // message or its attachments.
  auto mensagem = criarMessagem(destinatarios, cfg.Email, assunto, corpo, anexos);
  if (!mensagem) return Fail(Error::Wrap(std::move(mensagem.error()), "falha ao criar mensagem"));
  ComMensagem(s, destinatarios, cfg, std::move(*mensagem));
  // The same session record runs again, now with sender, recipients and message filled in.
  if (auto enviado = ExecutarSMTP(s); !enviado) {
    return Fail(Error::Wrap(Causa(enviado.error(), cfg), "falha ao enviar o e-mail"));
  }
  logx::Printf("E-mail enviado com sucesso para {} via {}", Lista(destinatarios), endereco);
  return {};
}

Result<void> SendGmailEmail(const std::vector<std::string>& destinatarios, std::string_view assunto,
                            std::string_view corpo, const Anexos& anexos, const config::EmailConfig& cfg,
                            const AoRenovarToken& aoRenovar) {
  if (auto ok = VerificarEnderecos(destinatarios, cfg); !ok) return ok;
  const Enderecos end = EnderecosEmail();
  auto token = getGmailAccessToken(cfg);
  if (!token) return Fail(Error::Wrap(std::move(token.error()), "falha ao obter access token do Gmail"));
  // Handed over before the message is built, so that a later failure does not lose a replaced
  // refresh token.
  Renovado(token->RefreshToken, cfg, aoRenovar);
  // Unlike SendEmail, this route builds the message before the login, so an error in it is
  // returned without opening an SMTP session.
  auto mensagem = criarMessagem(destinatarios, cfg.Email, assunto, corpo, anexos);
  if (!mensagem) return Fail(Error::Wrap(std::move(mensagem.error()), "falha ao criar mensagem"));

  SessaoSMTP s = Sessao(end.GmailHost, end.GmailPorta, cfg, end);
  s.Autenticacao = Mecanismo::XOAuth2;
  s.Segredo = token->AccessToken;
  // These tokens were obtained during this call and may differ from those in cfg, so
  // OcultarSegredos must receive them separately to mask them. It skips an empty one.
  const std::vector<std::string> segredos{token->AccessToken, token->RefreshToken};
  if (auto login = ExecutarSMTP(s); !login) {
    const FalhaSMTP& f = login.error();
    const Error causa(OcultarSegredos(f.Motivo, cfg, segredos));
    if (f.Etapa == Fase::Conexao) return Fail(Error::Wrap(causa, "falha ao conectar ao servidor SMTP do Gmail"));
    if (f.Etapa == Fase::TLS) return Fail(Error::Wrap(causa, "falha ao iniciar TLS do Gmail"));
    return Fail(Error::Wrap(causa, "falha na autenticação SMTP do Gmail"));
  }
  ComMensagem(s, destinatarios, cfg, std::move(*mensagem));
  if (auto enviado = ExecutarSMTP(s); !enviado) {
    return Fail(Error::Wrap(Error(OcultarSegredos(enviado.error().Motivo, cfg, segredos)),
                            "falha ao enviar e-mail pelo Gmail"));
  }
  logx::Print("E-mail enviado com sucesso via Gmail!");
  return {};
}

Result<void> SendOutlookEmail(const std::vector<std::string>& destinatarios, std::string_view assunto,
                              std::string_view corpo, const Anexos& anexos, const config::EmailConfig& cfg,
                              const AoRenovarToken& aoRenovar) {
  if (auto ok = VerificarEnderecos(destinatarios, cfg); !ok) return ok;
  const Enderecos end = EnderecosEmail();
  auto token = getOutlookAccessToken(cfg);
  if (!token) return Fail(Error::Wrap(std::move(token.error()), "erro ao obter token do Outlook"));
  Renovado(token->RefreshToken, cfg, aoRenovar);
  auto mensagem = criarMessagem(destinatarios, cfg.Email, assunto, corpo, anexos);
  if (!mensagem) return Fail(Error::Wrap(std::move(mensagem.error()), "falha ao criar mensagem"));

  SessaoSMTP s = Sessao(end.OutlookHost, end.OutlookPorta, cfg, end);
  s.Autenticacao = Mecanismo::XOAuth2;
  s.Segredo = token->AccessToken;
  // The message goes in before the only run, so a failure of any phase arrives through `enviado`
  // and the switch below tells them apart.
  ComMensagem(s, destinatarios, cfg, std::move(*mensagem));
  if (auto enviado = ExecutarSMTP(s); !enviado) {
    const FalhaSMTP& f = enviado.error();
    Error causa(OcultarSegredos(f.Motivo, cfg, {token->AccessToken, token->RefreshToken}));
    switch (f.Etapa) {
      case Fase::Conexao:
        return Fail(Error::Wrap(std::move(causa), "falha ao conectar ao servidor SMTP do Outlook"));
      case Fase::TLS:
        return Fail(Error::Wrap(std::move(causa), "falha ao iniciar TLS"));
      case Fase::Autenticacao:
        return Fail(Error::Wrap(std::move(causa), "falha na autenticação OAuth2 SMTP"));
      case Fase::Envio:
        // A failure while sending returns the masked cause with no prefix of its own, unlike the
        // other phases.
        return Fail(std::move(causa));
    }
  }
  return {};
}

}  // namespace tucano::email
