/*
 * Builds the address set afresh from the environment on each call, vets addresses and masks known
 * secrets in text. An empty variable counts as unset and leaves the default in place.
 */
#include "email/configuracao.hpp"

#include <cstdlib>

#include "core/files.hpp"

namespace tucano::email {
namespace {

void Substituir(std::string& alvo, const char* variavel) {
  if (const char* v = std::getenv(variavel); v != nullptr && *v != '\0') alvo = v;
}

// "host:porta" (the port after the last colon) into the two members.
void SubstituirHostPorta(std::string& host, std::string& porta, const char* variavel) {
  const char* v = std::getenv(variavel);
  if (v == nullptr || *v == '\0') return;
  const std::string_view hp(v);
  const auto dois = hp.rfind(':');
  // Without a colon the value replaces just the host, and the port keeps its default.
  if (dois == std::string_view::npos) {
    host = hp;
    return;
  }
  host = hp.substr(0, dois);
  porta = hp.substr(dois + 1);
}

}  // namespace

Enderecos EnderecosEmail() {
  Enderecos e;
  SubstituirHostPorta(e.GmailHost, e.GmailPorta, "TUCANO_TESTE_GMAIL_SMTP");
  SubstituirHostPorta(e.OutlookHost, e.OutlookPorta, "TUCANO_TESTE_OUTLOOK_SMTP");
  Substituir(e.GmailToken, "TUCANO_TESTE_GMAIL_TOKEN_URL");
  Substituir(e.OutlookLogin, "TUCANO_TESTE_OUTLOOK_LOGIN_URL");
  if (const char* ca = std::getenv("TUCANO_TESTE_EMAIL_CA"); ca != nullptr && *ca != '\0') {
    if (auto pem = core::ReadFile(ca)) e.CAExtra = std::move(*pem);
  }
  return e;
}

Result<void> VerificarEndereco(std::string_view endereco) {
  if (endereco.empty() || endereco.find_first_of("\r\n<>") != std::string_view::npos) {
    return Failf("endereço de e-mail inválido: {:?}", endereco);
  }
  return {};
}

std::string OcultarSegredos(std::string texto, const config::EmailConfig& cfg, const std::vector<std::string>& outros) {
  std::vector<std::string_view> segredos{cfg.Senha, cfg.ClientSecret, cfg.RefreshToken, cfg.AccessToken};
  for (const auto& o : outros) segredos.push_back(o);
  for (std::string_view s : segredos) {
    // An empty search text matches everywhere, so without this check the loop below would not end.
    if (s.empty()) continue;
    // Searching resumes behind the mask just written, so a secret made of asterisks is not found
    // again inside it. In "a=xyz;" the secret "xyz" is found at 2 and the search goes on from 5.
    for (auto at = texto.find(s); at != std::string::npos; at = texto.find(s, at + 3)) texto.replace(at, s.size(), "***");
  }
  return texto;
}

}  // namespace tucano::email
