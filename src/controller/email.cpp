/*
 * Picks a sender from the provider name, checks that the fields it needs are filled, then sends.
 * The two OAuth senders receive a callback that records a rotated refresh token; plain SMTP logs
 * in with a password and gets none.
 */
#include "controller/email.hpp"

#include <initializer_list>

#include "config/criar_config.hpp"
#include "core/logx.hpp"
#include "email/enviar_email.hpp"

namespace tucano::controller {
namespace {

bool Preenchidos(std::initializer_list<const std::string*> campos) {
  for (const std::string* c : campos) {
    if (c->empty()) return false;
  }
  return true;
}

}  // namespace

Result<void> EnviarEmail(const std::string& destinatario, std::string_view assunto, std::string_view corpo,
                         const email::Anexos& anexos, const config::EmailConfig& cfg,
                         const email::AoRenovarToken& aoRenovar) {
  const std::string& p = cfg.ProvedorOAuth;
  const bool gmail = p == "gmail.com";
  const bool microsoft = p == "hotmail.com" || p == "outlook.com" || p == "office365.com";
  bool completa = false;
  if (gmail) {
    completa = Preenchidos({&cfg.Email, &cfg.ClientID, &cfg.RefreshToken});
  } else if (microsoft) {
    completa = Preenchidos({&cfg.Email, &cfg.ClientID, &cfg.TenantID, &cfg.RefreshToken});
  } else {
    // An empty or unknown provider also lands here, and so needs the full SMTP settings.
    completa = Preenchidos({&cfg.Email, &cfg.Host, &cfg.Port, &cfg.Usuario, &cfg.Senha});
  }
  if (!completa) return Fail("configuração de email não encontrada");
  const std::vector<std::string> para{destinatario};
  const email::AoRenovarToken guardar = [&](const std::string& novo) {
    // The token in cfg is the old one, used to find what to replace; a false result means nothing
    // was replaced and is not logged.
    if (auto trocado = config::TrocarRefreshToken(cfg.RefreshToken, novo); !trocado) {
      logx::Printf("AVISO: novo refresh token do e-mail não gravado no arquivo de configuração: {}",
                   trocado.error().Message());
    } else if (*trocado) {
      logx::Print("Novo refresh token do e-mail gravado no arquivo de configuração.");
    }
    // Runs even when the file could not be updated, so the caller still learns the new token. The
    // default argument is empty, hence the test.
    if (aoRenovar) aoRenovar(novo);
  };
  if (gmail) return email::SendGmailEmail(para, assunto, corpo, anexos, cfg, guardar);
  if (microsoft) return email::SendOutlookEmail(para, assunto, corpo, anexos, cfg, guardar);
  return email::SendEmail(para, assunto, corpo, anexos, cfg);
}

}  // namespace tucano::controller
