// libcurl adapter of the e-mail package: the only e-mail file that speaks libcurl. OpenSSL
// parses the extra trusted CAs, added to each connection's store by a callback.
#include "email/transporte.hpp"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace tucano::email {
namespace {

constexpr std::size_t kMaxRespostaHTTP = 1 << 20;  // a token answer is a few hundred bytes

// The process-wide libcurl setup must run once, before handles are used from several threads;
// call_once also makes concurrent first callers wait until it is done.
void IniciarCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Curl = std::unique_ptr<CURL, void (*)(CURL*)>;
using Lista = std::unique_ptr<curl_slist, void (*)(curl_slist*)>;

// Adds every CERTIFICATE block of the PEM text to the store libcurl filled from the system.
CURLcode AdicionarCAs(CURL*, void* sslctx, void* userptr) {
  const auto* pem = static_cast<const std::string*>(userptr);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  // The BIO reads straight from the string's memory without copying it, so the PEM text must stay
  // alive and unchanged while the callback runs.
  std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size())), BIO_free);
  if (!bio) return CURLE_OUT_OF_MEMORY;
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, x);
    // The store takes its own reference to the certificate, so the one returned by the PEM reader
    // has to be released here or it would leak.
    X509_free(x);
  }
  // The loop ends when no further certificate can be read, which leaves an entry in OpenSSL's
  // error queue. Without this call the handshake that follows could pick up that stale entry as
  // its own failure.
  ERR_clear_error();
  return CURLE_OK;
}

// Options shared by both kinds of transfer: limits, trust, no proxy, no signals.
void Comum(CURL* h, const std::string& caExtra, Limites limite, char* erro) {
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limite.Conexao.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limite.Total.count()));
  // Keeps libcurl from using signals for its timeouts, which is unsuitable in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Together with the empty proxy below, this overrides proxy settings from the environment, so
  // the connection goes directly to the host.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!caExtra.empty()) {
    // Only a pointer to `caExtra` is handed over, and the callback runs during the handshake, so
    // the caller's string must outlive the transfer.
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &AdicionarCAs);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(&caExtra));
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro);
}

// libcurl does not fill the buffer for every failure. Callers zero it first, so an empty buffer
// reliably means falling back to the generic text for the code.
std::string Motivo(CURLcode rc, const char* erro) {
  return erro[0] != '\0' ? std::string(erro) : std::string(curl_easy_strerror(rc));
}

// What the session has seen, from libcurl's protocol trace. The lines the client sends are
// only classified, never kept: the AUTH line carries the credentials.
struct Trilha {
  bool saudacao = false;       // the server said something
  bool ofereceAUTH = false;    // an EHLO line "AUTH ..."
  bool pediuSTARTTLS = false;  // the client sent STARTTLS
  bool aceitouSTARTTLS = false;
  bool enviouAUTH = false;
  bool autenticado = false;  // 235 after AUTH
  std::string ultimaResposta;
};

int Rastrear(CURL*, curl_infotype tipo, char* data, size_t size, void* userp) {
  auto* t = static_cast<Trilha*>(userp);
  std::string_view linha(data, size);
  while (!linha.empty() && (linha.back() == '\n' || linha.back() == '\r')) linha.remove_suffix(1);
  if (tipo == CURLINFO_HEADER_IN) {
    t->saudacao = true;
    t->ultimaResposta = linha;
    // Skips the three-digit code and its separator: "250-AUTH PLAIN" leaves "AUTH PLAIN". The
    // search from position 5 then requires at least one mechanism after the keyword, so a bare
    // "AUTH " does not count as an offer.
    const std::string_view resto = linha.size() > 4 ? linha.substr(4) : std::string_view();
    if (linha.starts_with("250") && (resto.starts_with("AUTH ") || resto.starts_with("AUTH=")) &&
        resto.find_first_not_of(' ', 5) != std::string_view::npos) {
      t->ofereceAUTH = true;
    }
    // The server's greeting is also a 220 line, so a 220 counts as accepting TLS only once the
    // client has sent STARTTLS.
    if (t->pediuSTARTTLS && !t->aceitouSTARTTLS && linha.starts_with("220")) t->aceitouSTARTTLS = true;
    if (t->enviouAUTH && linha.starts_with("235")) t->autenticado = true;
  } else if (tipo == CURLINFO_HEADER_OUT) {
    if (linha.starts_with("STARTTLS")) t->pediuSTARTTLS = true;
    if (linha.starts_with("AUTH")) t->enviouAUTH = true;
  }
  return 0;
}

struct Upload {
  std::string_view dados;
  std::size_t pos = 0;
  const Trilha* trilha = nullptr;
  bool semAuth = false;
};

// Hands libcurl the message; refuses to send a byte over a session that did not log in.
size_t Ler(char* buf, size_t size, size_t nitems, void* userp) {
  auto* u = static_cast<Upload*>(userp);
  if (!u->trilha->autenticado) {
    u->semAuth = true;
    return CURL_READFUNC_ABORT;
  }
  // Copies at most what the buffer holds. Once everything has been handed over this is 0, which
  // libcurl takes as the end of the message.
  const std::size_t n = std::min(size * nitems, u->dados.size() - u->pos);
  std::copy_n(u->dados.data() + u->pos, n, buf);
  u->pos += n;
  return n;
}

// Bare line feeds become CRLF.
std::string LinhasCRLF(std::string_view texto) {
  std::string out;
  out.reserve(texto.size() + texto.size() / 64);
  for (std::size_t i = 0; i < texto.size(); ++i) {
    // "a\nb" becomes "a\r\nb", while a line feed already preceded by a carriage return is left
    // alone, so text with CRLF endings passes unchanged.
    if (texto[i] == '\n' && (i == 0 || texto[i - 1] != '\r')) out += '\r';
    out += texto[i];
  }
  return out;
}

// The host is pasted into a URL, so characters such as '/', '@' or '?' that would change its
// structure are refused. The colon is allowed for IPv6 addresses.
bool HostValido(std::string_view host) {
  return !host.empty() && std::ranges::all_of(host, [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == ':';
  });
}

bool PortaValida(std::string_view porta) {
  // Five digits at most keep stoi within range (99999 at worst); the range test then refuses "0"
  // and "70000".
  if (porta.empty() || porta.size() > 5 || !std::ranges::all_of(porta, [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  const int n = std::stoi(std::string(porta));
  return n >= 1 && n <= 65535;
}

bool ErroTLS(CURLcode rc) {
  switch (rc) {
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

size_t Acumular(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* s = static_cast<std::string*>(userdata);
  // Returning fewer bytes than were offered makes libcurl abort the transfer with a write error,
  // so an oversized answer fails instead of being cut short.
  if (s->size() + size * nmemb > kMaxRespostaHTTP) return 0;
  s->append(ptr, size * nmemb);
  return size * nmemb;
}

}  // namespace

// Runs one SMTP session. With an empty Remetente it only connects and logs in; otherwise it also
// sends the message. The failure's phase is worked out afterwards from the result code and what
// Rastrear recorded.
std::expected<void, FalhaSMTP> ExecutarSMTP(const SessaoSMTP& s, bool* tlsIniciado) {
  if (tlsIniciado != nullptr) *tlsIniciado = false;
  if (!HostValido(s.Host)) return std::unexpected(FalhaSMTP{Fase::Conexao, fmt::format("host SMTP inválido: {:?}", s.Host)});
  if (!PortaValida(s.Port)) return std::unexpected(FalhaSMTP{Fase::Conexao, fmt::format("porta SMTP inválida: {:?}", s.Port)});
  IniciarCurl();
  Curl curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(FalhaSMTP{Fase::Conexao, "erro ao iniciar o cliente SMTP"});
  CURL* h = curl.get();
  char erro[CURL_ERROR_SIZE] = {};
  Trilha trilha;
  const bool ipv6 = s.Host.find(':') != std::string::npos;
  // The URL's path is the name the client greets with: EHLO localhost.
  const std::string url = fmt::format("smtp://{}{}{}:{}/localhost", ipv6 ? "[" : "", s.Host, ipv6 ? "]" : "", s.Port);

  Comum(h, s.CAExtra, s.Limite, erro);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
  // With TRY the session goes on unencrypted when the server offers no STARTTLS; with ALL the same
  // case fails with CURLE_USE_SSL_FAILED.
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(s.ExigirTLS ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  curl_easy_setopt(h, CURLOPT_USERNAME, s.Usuario.c_str());
  curl_easy_setopt(h, CURLOPT_SASL_IR, 1L);
  if (s.Autenticacao == Mecanismo::XOAuth2) {
    curl_easy_setopt(h, CURLOPT_XOAUTH2_BEARER, s.Segredo.c_str());
    curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
  } else {
    curl_easy_setopt(h, CURLOPT_PASSWORD, s.Segredo.c_str());
    curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN");
  }
  // libcurl calls the debug function only in verbose mode. Without this the trail stays empty, and
  // even a good session would be reported as not logged in.
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Rastrear);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &trilha);

  const std::string mensagem = LinhasCRLF(s.Mensagem);
  Upload upload{mensagem, 0, &trilha};
  Lista rcpt(nullptr, curl_slist_free_all);
  if (s.Remetente.empty()) {
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  } else {
    const std::string from = "<" + s.Remetente + ">";
    curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
    // Appending returns the list's head, so ownership is released first and taken back with the
    // result. The nodes copy their text, but libcurl keeps the list's pointer, which is why `rcpt`
    // is declared outside this block.
    for (const auto& d : s.Destinatarios) rcpt.reset(curl_slist_append(rcpt.release(), ("<" + d + ">").c_str()));
    curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt.get());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &Ler);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    // The size is that of the converted text, which Ler delivers, and may exceed that of
    // s.Mensagem.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(mensagem.size()));
  }
  const CURLcode rc = curl_easy_perform(h);
  const bool tls = trilha.aceitouSTARTTLS && !ErroTLS(rc);
  if (tlsIniciado != nullptr) *tlsIniciado = tls;

  // Tested before success because libcurl carries on without a login when the server offers no
  // AUTH: a login check then ends in CURLE_OK, and a send is stopped by Ler.
  if (upload.semAuth || (rc == CURLE_OK && !trilha.autenticado) || (rc == CURLE_LOGIN_DENIED && !trilha.ofereceAUTH)) {
    return std::unexpected(FalhaSMTP{Fase::Autenticacao, "o servidor não oferece AUTH"});
  }
  if (rc == CURLE_OK) return {};
  std::string motivo = Motivo(rc, erro);
  if (rc == CURLE_USE_SSL_FAILED) motivo = kSemSTARTTLS;
  // The order matters, from the earliest stage to the latest: no line from the server means the
  // connection failed, then come TLS errors, then a missing login, and what remains is a failure
  // while sending.
  if (!trilha.saudacao) return std::unexpected(FalhaSMTP{Fase::Conexao, motivo});
  if (ErroTLS(rc)) return std::unexpected(FalhaSMTP{Fase::TLS, motivo});
  // Replies starting with 4 or 5 are refusals, so "535 ..." is added to the reason while a last
  // line such as "250 OK" is not.
  if (!trilha.ultimaResposta.empty() && trilha.ultimaResposta.front() >= '4') {
    motivo += " (servidor: " + trilha.ultimaResposta + ")";
  }
  if (!trilha.autenticado) return std::unexpected(FalhaSMTP{Fase::Autenticacao, motivo});
  return std::unexpected(FalhaSMTP{Fase::Envio, motivo});
}

// Fields keep their order: {"a", "b c"} and {"d", "x&y"} give "a=b+c&d=x%26y". An empty first name
// yields "=value", which getOutlookAccessToken relies on when it drops the first character.
std::string CodificarFormulario(const std::vector<std::pair<std::string, std::string>>& campos) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto escapar = [](std::string& out, std::string_view s) {
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  };
  std::string out;
  for (const auto& [k, v] : campos) {
    if (!out.empty()) out += '&';
    escapar(out, k);
    out += '=';
    escapar(out, v);
  }
  return out;
}

// Any completed exchange is a success here, whatever its HTTP status; the callers judge the
// status. Only a failed transfer returns an error.
Result<RespostaHTTP> PostFormulario(const std::string& url, const std::vector<std::pair<std::string, std::string>>& campos,
                                    const std::string& caExtra, Limites limite) {
  IniciarCurl();
  Curl curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return Fail("erro ao iniciar o cliente HTTP");
  CURL* h = curl.get();
  char erro[CURL_ERROR_SIZE] = {};
  const std::string corpo = CodificarFormulario(campos);
  Lista headers(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"), curl_slist_free_all);
  headers.reset(curl_slist_append(headers.release(), "Accept: application/json"));
  std::string resposta;

  Comum(h, caExtra, limite, erro);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect comes back as an ordinary status, so the credentials in the body are not posted to
  // another address.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl does not copy this buffer, so `corpo` has to stay alive until the transfer has ended.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, corpo.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Acumular);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &resposta);
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) return Fail(Motivo(rc, erro));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return RespostaHTTP{static_cast<int>(status), std::move(resposta)};
}

}  // namespace tucano::email
