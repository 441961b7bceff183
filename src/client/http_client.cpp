// libcurl adapter: the only file that speaks libcurl. OpenSSL supplies the certificate
// parsing, the client identity and the extra trust anchors (set on each new connection's
// context by a callback).
//
// Easy handles are pooled per group (the SHA-256 of the client chain and the origin): a handle
// keeps its kept-alive connection, and the group's share keeps the TLS sessions, so a new
// connection of the same certificate to the same origin resumes the session instead of a full
// handshake with a client signature.
#include "client/http_client.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "client/hosts.hpp"
#include "core/embedded.hpp"
#include "core/files.hpp"

namespace tucano::client {

struct Credenciais {
  std::shared_ptr<EVP_PKEY> Chave;                // secret: never printed
  std::shared_ptr<X509> Certificado;              // end-entity certificate
  std::vector<std::shared_ptr<X509>> Confiaveis;  // CAs of the PKCS#12 file: presented and trusted
  std::string Id;  // SHA-256 of the certificate's DER followed by the CA text, in hex
};

namespace {

// 0xC02C 0xC02B 0xC030 0xC02F 0xC024 0xC023 0xC028 0xC027 0xC00A 0xC009 0xC014 0xC013
// 0x009D 0x009C 0x003D 0x003C 0x0035 0x002F, in that order; @SECLEVEL=0 lets this client (and
// only it) accept handshake signatures made with SHA-1.
constexpr const char* kCiphers =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-SHA384:ECDHE-ECDSA-AES128-SHA256:"
    "ECDHE-RSA-AES256-SHA384:ECDHE-RSA-AES128-SHA256:"
    "ECDHE-ECDSA-AES256-SHA:ECDHE-ECDSA-AES128-SHA:"
    "ECDHE-RSA-AES256-SHA:ECDHE-RSA-AES128-SHA:"
    "AES256-GCM-SHA384:AES128-GCM-SHA256:AES256-SHA256:AES128-SHA256:AES256-SHA:AES128-SHA:"
    "@SECLEVEL=0";
constexpr const char* kCurvas = "X25519:P-256:P-384";
// Client identities kept decoded (as many as the certificate cache holds).
constexpr std::size_t kCredenciaisGuardadas = 256;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

// Every CERTIFICATE block of a PEM text, in order; other blocks are skipped.
std::vector<std::shared_ptr<X509>> LerCertificados(std::string_view pem) {
  std::vector<std::shared_ptr<X509>> out;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return out;
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.emplace_back(x, X509_free);
  ERR_clear_error();  // the end of the text (or a block OpenSSL cannot parse) is not a failure
  return out;
}

// The ICP-Brasil roots shipped inside the program, parsed once.
const std::vector<std::shared_ptr<X509>>& RaizesICPBrasil() {
  static const std::vector<std::shared_ptr<X509>> raizes = [] {
    auto pem = core::EmbeddedFile("icp-brasil/icp-brasil-roots.pem");
    return pem ? LerCertificados(*pem) : std::vector<std::shared_ptr<X509>>{};
  }();
  return raizes;
}

void IniciarCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The certificates of the system's CA file (the one libcurl would load for every connection),
// parsed once: reading some 150 certificates per connection cost more than the rest of a send.
const std::vector<std::shared_ptr<X509>>& RaizesSistema() {
  static const std::vector<std::shared_ptr<X509>> raizes = []() -> std::vector<std::shared_ptr<X509>> {
    IniciarCurl();
    std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
    char* arquivo = nullptr;
    if (!h || curl_easy_getinfo(h.get(), CURLINFO_CAINFO, &arquivo) != CURLE_OK || arquivo == nullptr) return {};
    auto pem = core::ReadFile(arquivo);
    if (!pem) return {};
    return LerCertificados(*pem);
  }();
  return raizes;
}

// Runs for every new connection, on the context libcurl made for it: the client identity
// (decoded key, certificate and chain, no PEM text) and the trust anchors (the system's CA file,
// the CAs of the PKCS#12 and the ICP-Brasil roots; libcurl's own CA directory lookup stays).
CURLcode PrepararTLS(CURL*, void* sslctx, void* userptr) {
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  const auto* cred = static_cast<const Credenciais*>(userptr);
  if (SSL_CTX_use_certificate(ctx, cred->Certificado.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, cred->Chave.get()) != 1) {
    ERR_clear_error();
    return CURLE_SSL_CERTPROBLEM;
  }
  for (const auto& x : cred->Confiaveis) SSL_CTX_add1_chain_cert(ctx, x.get());
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const auto& x : RaizesSistema()) X509_STORE_add_cert(store, x.get());
  for (const auto& x : cred->Confiaveis) X509_STORE_add_cert(store, x.get());
  for (const auto& x : RaizesICPBrasil()) X509_STORE_add_cert(store, x.get());
  ERR_clear_error();
  return CURLE_OK;
}

struct Leitura {
  std::string body;
  std::string statusLine;
};

size_t EscreverCorpo(char* ptr, size_t size, size_t nmemb, void* userdata) {
  static_cast<Leitura*>(userdata)->body.append(ptr, size * nmemb);
  return size * nmemb;
}

// Keeps the status line of the last answer ("HTTP/1.1 200 OK" → "200 OK").
size_t LerCabecalho(char* ptr, size_t size, size_t nmemb, void* userdata) {
  std::string_view linha(ptr, size * nmemb);
  if (linha.starts_with("HTTP/")) {
    auto* l = static_cast<Leitura*>(userdata);
    while (!linha.empty() && (linha.back() == '\n' || linha.back() == '\r')) linha.remove_suffix(1);
    const auto sp = linha.find(' ');
    l->statusLine = sp == std::string_view::npos ? std::string() : std::string(linha.substr(sp + 1));
  }
  return size * nmemb;
}

// The body of a send, handed out once. It cannot be rewound: when a kept-alive connection dies
// after the body left, libcurl would send it again on a new one; without a rewind it fails
// instead (CURLE_SEND_FAIL_REWIND), and the caller learns the send may have been received.
struct CorpoUnico {
  std::string_view resto;
  bool lido = false;
};

size_t LerCorpo(char* buffer, size_t size, size_t nitems, void* userdata) {
  auto* c = static_cast<CorpoUnico*>(userdata);
  c->lido = true;
  const std::size_t n = std::min(size * nitems, c->resto.size());
  std::copy_n(c->resto.data(), n, buffer);
  c->resto.remove_prefix(n);
  return n;
}

bool IgualSemCaixa(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// "https://host:port" of an address, in lower case.
std::string Origem(std::string_view url) {
  const auto esquema = url.find("://");
  const auto ini = esquema == std::string_view::npos ? 0 : esquema + 3;
  const auto fim = url.find_first_of("/?#", ini);
  std::string o(url.substr(0, fim));
  std::ranges::transform(o, o.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return o;
}

long long Segundos(std::chrono::milliseconds ms) { return std::max<long long>(1, (ms.count() + 999) / 1000); }

std::mutex limitesMu;
Limites limites;

// One certificate and one origin: its idle handles and the TLS sessions they share.
struct Grupo {
  std::shared_ptr<const Credenciais> cred;  // outlives the handles: their TLS callback reads it
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> travas;
  struct Ocioso {
    CURL* h;
    std::chrono::steady_clock::time_point desde;
  };
  std::vector<Ocioso> ociosos;
  std::size_t emUso = 0;

  static void Travar(CURL*, curl_lock_data d, curl_lock_access, void* g) { static_cast<Grupo*>(g)->travas[d].lock(); }
  static void Destravar(CURL*, curl_lock_data d, void* g) { static_cast<Grupo*>(g)->travas[d].unlock(); }

  explicit Grupo(std::shared_ptr<const Credenciais> c) : cred(std::move(c)) {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Travar);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Destravar);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Grupo() {
    for (auto& o : ociosos) curl_easy_cleanup(o.h);
    curl_share_cleanup(share);
  }
  Grupo(const Grupo&) = delete;
  Grupo& operator=(const Grupo&) = delete;
};

// The handles of the process, by group.
class Pool {
 public:
  struct Alca {
    Grupo* grupo = nullptr;
    CURL* h = nullptr;
  };

  // An idle handle of the group (its connection possibly alive), or a new one (always when
  // `nova`). Alca::h is null when libcurl could not make one.
  Alca Tomar(const std::shared_ptr<const Credenciais>& cred, const std::string& origem, const Limites& l, bool nova) {
    std::vector<std::unique_ptr<Grupo>> vazios;
    std::vector<CURL*> velhos;
    Alca a;
    {
      std::lock_guard lk(mu_);
      Varrer(l, velhos, vazios);
      auto& g = grupos_[cred->Id + " " + origem];
      if (!g) g = std::make_unique<Grupo>(cred);
      a.grupo = g.get();
      ++g->emUso;
      if (!nova && !g->ociosos.empty()) {
        a.h = g->ociosos.back().h;  // the most recently used: the likeliest to be alive
        g->ociosos.pop_back();
      }
    }
    for (CURL* h : velhos) curl_easy_cleanup(h);
    if (a.h == nullptr) a.h = NovaAlca(*a.grupo, l);
    return a;
  }

  // Gives the handle back: kept when its connection may be reused, else closed.
  void Devolver(Alca a, bool manter, const Limites& l) {
    {
      std::lock_guard lk(mu_);
      --a.grupo->emUso;
      if (manter && a.h != nullptr && a.grupo->ociosos.size() < l.PorHost) {
        a.grupo->ociosos.push_back({a.h, std::chrono::steady_clock::now()});
        a.h = nullptr;
      }
    }
    if (a.h != nullptr) curl_easy_cleanup(a.h);
  }

  void Esvaziar() {
    std::vector<std::unique_ptr<Grupo>> vazios;
    std::vector<CURL*> velhos;
    Limites zero;
    zero.Ociosa = std::chrono::milliseconds(-1);
    {
      std::lock_guard lk(mu_);
      Varrer(zero, velhos, vazios);
    }
    for (CURL* h : velhos) curl_easy_cleanup(h);
  }

 private:
  // Takes out the handles idle longer than the limit and the groups left with nothing.
  void Varrer(const Limites& l, std::vector<CURL*>& velhos, std::vector<std::unique_ptr<Grupo>>& vazios) {
    const auto limite = std::chrono::steady_clock::now() - l.Ociosa;
    for (auto it = grupos_.begin(); it != grupos_.end();) {
      auto& os = it->second->ociosos;
      const auto novo = std::ranges::find_if(os, [&](const Grupo::Ocioso& o) { return o.desde >= limite; });
      for (auto o = os.begin(); o != novo; ++o) velhos.push_back(o->h);
      os.erase(os.begin(), novo);
      if (os.empty() && it->second->emUso == 0) {
        vazios.push_back(std::move(it->second));
        it = grupos_.erase(it);
      } else {
        ++it;
      }
    }
  }

  static CURL* NovaAlca(Grupo& g, const Limites& l) {
    CURL* h = curl_easy_init();
    if (h == nullptr) return nullptr;
    curl_easy_setopt(h, CURLOPT_SHARE, g.share);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_CIPHER_LIST, kCiphers);
    curl_easy_setopt(h, CURLOPT_SSL_EC_CURVES, kCurvas);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);  // the system's CA file comes parsed from RaizesSistema
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &PrepararTLS);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<Credenciais*>(g.cred.get()));
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, static_cast<long>(Segundos(l.Ociosa)));
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &EscreverCorpo);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &LerCabecalho);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &LerCorpo);
    return h;
  }

  std::mutex mu_;
  std::map<std::string, std::unique_ptr<Grupo>, std::less<>> grupos_;
};

Pool& PoolDoProcesso() {
  static Pool* pool = new Pool();  // never destroyed: calls may end during exit
  return *pool;
}

// One exchange on one handle.
struct Tentativa {
  CURLcode rc = CURLE_OK;
  std::string erro;
  bool enviada = false;    // the request started to leave
  bool reutilizada = false;  // it went over a connection kept from an earlier call
  Resposta resposta;
};

Tentativa Executar(CURL* h, const Requisicao& req, curl_slist* headers, const Limites& l) {
  const auto limite = req.Tipo == Operacao::Consulta ? l.Consulta : l.Envio;
  Leitura leitura;
  CorpoUnico corpo{req.Body};
  char erro[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, req.Url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (req.Tipo == Operacao::Consulta) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.Body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(h, CURLOPT_READDATA, &corpo);
  }
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(l.Conexao.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limite.count()));
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &leitura);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &leitura);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro);

  Tentativa t;
  t.rc = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
  curl_off_t preTransfer = 0;
  long conexoes = 0;
  curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &preTransfer);
  curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &conexoes);
  t.enviada = preTransfer > 0 || corpo.lido;
  t.reutilizada = conexoes == 0;
  if (t.rc != CURLE_OK) {
    t.erro = erro[0] != '\0' ? std::string(erro) : std::string(curl_easy_strerror(t.rc));
    return t;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.resposta.StatusCode = static_cast<int>(status);
  t.resposta.StatusLine = leitura.statusLine.empty() ? std::to_string(status) : std::move(leitura.statusLine);
  t.resposta.Body = std::move(leitura.body);
  return t;
}

// A connection that was gone before any answer: reused after the server closed it, reset, or
// closed without a byte.
bool ConexaoPerdida(CURLcode rc) {
  return rc == CURLE_GOT_NOTHING || rc == CURLE_SEND_ERROR || rc == CURLE_RECV_ERROR ||
         rc == CURLE_SEND_FAIL_REWIND;
}

Desfecho DesfechoDe(CURLcode rc) {
  if (rc == CURLE_OK) return Desfecho::Respondeu;
  if (rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_COULDNT_CONNECT || ConexaoPerdida(rc)) return Desfecho::SemResposta;
  return Desfecho::Outro;
}

Error ErroDe(const Tentativa& t, const Requisicao& req, const Limites& l) {
  if (t.rc == CURLE_OPERATION_TIMEDOUT && !t.enviada) {
    return Error(fmt::format("{}: sem conexão com a SEFAZ em {} s (nada foi enviado)", req.Url, Segundos(l.Conexao)),
                 kCodigoSemConexao);
  }
  if (t.rc == CURLE_OPERATION_TIMEDOUT) {
    const auto limite = req.Tipo == Operacao::Consulta ? l.Consulta : l.Envio;
    return Error(fmt::format("{}: a SEFAZ não respondeu em {} s (a requisição pode ter sido recebida)", req.Url,
                             Segundos(limite)),
                 kCodigoSemResposta);
  }
  if (t.rc == CURLE_SEND_FAIL_REWIND) {
    return Error(
        fmt::format("{}: a conexão caiu depois do envio, sem resposta (a requisição pode ter sido recebida)", req.Url),
                 kCodigoTransporte + static_cast<int>(t.rc));
  }
  if (t.rc == CURLE_COULDNT_CONNECT) {  // refused or unreachable: certainly nothing sent
    return Error(fmt::format("{}: a SEFAZ recusou a conexão (nada foi enviado): {}", req.Url, t.erro),
                 kCodigoSemConexao);
  }
  return Error(fmt::format("{}: {}", req.Url, t.erro), kCodigoTransporte + static_cast<int>(t.rc));
}

}  // namespace

std::string WSError::Message() const {
  return fmt::format("Falha na consulta à receita (url {}): {} - {}", Url, StatusCode, StatusMessage);
}

Error WSError::ToError() const { return Error(Message(), kCodigoHTTP + StatusCode); }

std::optional<int> StatusHTTP(const Error& e) {
  const int c = e.Code();
  if (c > kCodigoHTTP && c < kCodigoHTTP + 1000) return c - kCodigoHTTP;
  return std::nullopt;
}

bool PodeTerSidoRecebida(const Error& e) {
  if (auto st = StatusHTTP(e)) return *st >= 500;
  if (e.Code() == kCodigoRespostaIlegivel || e.Code() == kCodigoSemResposta) return true;
  switch (e.Code() - kCodigoTransporte) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_SEND_FAIL_REWIND:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_WEIRD_SERVER_REPLY:
      return true;
    default:
      return false;
  }
}

std::optional<int> RepetirApos(const Error& e) {
  switch (e.Code()) {
    case kCodigoHostOcupado:
      return 2;
    case kCodigoSemConexao:
      return 10;
    case kCodigoSefazNaoResponde:
      return static_cast<int>(Segundos(LimitesAtuais().Sonda));
    default:
      return std::nullopt;
  }
}

Result<void> Configurar(const Limites& l) {
  using std::chrono::milliseconds;
  const milliseconds zero(0);
  if (l.Conexao <= zero || l.Envio <= zero || l.Consulta <= zero || l.Ociosa <= zero || l.EsperaVaga <= zero ||
      l.Sonda <= zero || l.PorHost == 0 || l.FalhasSeguidas <= 0) {
    return Fail("os limites das chamadas à SEFAZ devem ser positivos");
  }
  std::lock_guard lk(limitesMu);
  limites = l;
  return {};
}

Limites LimitesAtuais() {
  std::lock_guard lk(limitesMu);
  return limites;
}

void EsvaziarPool() {
  PoolDoProcesso().Esvaziar();
  HostsDoProcesso().Esquecer();
}

void Requisicao::SetHeader(std::string_view name, std::string_view value) {
  for (auto& [n, v] : Headers) {
    if (IgualSemCaixa(n, name)) {
      v = value;
      return;
    }
  }
  Headers.emplace_back(name, value);
}

const std::string* Requisicao::Header(std::string_view name) const {
  for (const auto& [n, v] : Headers) {
    if (IgualSemCaixa(n, name)) return &v;
  }
  return nullptr;
}

Result<HTTPClient> NewHTTPClient(EVP_PKEY* key, X509* cert, std::string_view caPEM) {
  if (cert == nullptr) return Fail("certificado inválido: ausente");
  if (key == nullptr) return Fail("chave privada inválida: ausente");
  // The identity: SHA-256 of the certificate's DER followed by the CA text.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char* der = nullptr;
  const int n = i2d_X509(cert, &der);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> derGuard(der, [](unsigned char* p) { OPENSSL_free(p); });
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int tamanho = 0;
  if (!sha || n <= 0 || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(sha.get(), der, static_cast<std::size_t>(n)) != 1 ||
      EVP_DigestUpdate(sha.get(), caPEM.data(), caPEM.size()) != 1 || EVP_DigestFinal_ex(sha.get(), md, &tamanho) != 1) {
    ERR_clear_error();
    return Fail("certificado inválido: não foi possível codificá-lo");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned int i = 0; i < tamanho; ++i) {
    id += kHex[md[i] >> 4];
    id += kHex[md[i] & 0x0F];
  }

  // Built once per identity: the CA text is parsed and the key checked on the first call only.
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const Credenciais>, std::less<>> conhecidas;
  {
    std::lock_guard lk(mu);
    if (auto it = conhecidas.find(id); it != conhecidas.end() && EVP_PKEY_eq(it->second->Chave.get(), key) == 1) {
      return HTTPClient(it->second);
    }
  }
  if (X509_check_private_key(cert, key) != 1) {
    ERR_clear_error();
    return Fail("certificado e chave privada não correspondem");
  }
  auto cred = std::make_shared<Credenciais>();
  EVP_PKEY_up_ref(key);
  cred->Chave.reset(key, EVP_PKEY_free);
  X509_up_ref(cert);
  cred->Certificado.reset(cert, X509_free);
  cred->Confiaveis = LerCertificados(caPEM);
  cred->Id = id;
  std::lock_guard lk(mu);
  if (conhecidas.size() >= kCredenciaisGuardadas) conhecidas.clear();  // bounded; rebuilt on demand
  conhecidas.insert_or_assign(std::move(id), cred);
  return HTTPClient(std::move(cred));
}

Result<Resposta> HTTPClient::Do(const Requisicao& req) const {
  IniciarCurl();
  const Limites l = LimitesAtuais();
  const std::string origem = Origem(req.Url);
  auto vaga = HostsDoProcesso().Entrar(origem, req.Tipo, l);
  if (!vaga) return Fail(Error(fmt::format("{}: {}", req.Url, vaga.error().Message()), vaga.error().Code()));

  curl_slist* headers = nullptr;
  for (const auto& [n, v] : req.Headers) headers = curl_slist_append(headers, (n + ": " + v).c_str());
  headers = curl_slist_append(headers, "Expect:");  // send the body at once, no 100-continue round trip
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headersGuard(headers, curl_slist_free_all);

  Pool& pool = PoolDoProcesso();
  Tentativa t;
  // Once more on a new handle: a query that lost a reused connection before any answer, and any
  // call whose TLS handshake failed (nothing was sent), then without resuming a TLS session, for
  // a server that refuses the resumption.
  bool semSessao = false;
  for (int vez = 0; vez < 2; ++vez) {
    auto alca = pool.Tomar(cred_, origem, l, vez > 0);
    if (alca.h == nullptr) {
      pool.Devolver(alca, false, l);
      return Fail("erro ao iniciar o cliente HTTP");
    }
    if (semSessao) curl_easy_setopt(alca.h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    t = Executar(alca.h, req, headers, l);
    pool.Devolver(alca, t.rc == CURLE_OK, l);
    semSessao = t.rc == CURLE_SSL_CONNECT_ERROR && !t.enviada;
    const bool perdida = req.Tipo == Operacao::Consulta && t.reutilizada && ConexaoPerdida(t.rc);
    if (!semSessao && !perdida) break;
  }
  vaga->Registrar(DesfechoDe(t.rc));
  if (t.rc != CURLE_OK) return Fail(ErroDe(t, req, l));
  return std::move(t.resposta);
}

}  // namespace tucano::client
