/*
 * Decides which client a request comes from, by hashing the token in its Authorization header and
 * looking for the digest in a list read from a file. LerTokens turns the file's text into that
 * list. Recarregar reads and parses the file, then publishes the new list in one step under the
 * mutex, and Abrir goes through it for the first load. Cliente takes its own reference to the
 * current list and searches it with the lock released, so a reload never alters a list being
 * walked. CaminhoLivre uses none of this state and judges by method and path alone.
 */
#include "views/api/tokens.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "core/files.hpp"
#include "views/api/http.hpp"

namespace tucano::views::api {
namespace {

// With '\r' counted as a blank, files with CRLF line ends parse like those with LF.
constexpr std::string_view kBrancos = " \t\r";

std::string_view Aparado(std::string_view s) {
  const auto b = s.find_first_not_of(kBrancos);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBrancos) - b + 1);
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The size check must come first: it keeps hex[2 * i + 1] inside the view. Each pair of digits
// gives one byte, so "a0" becomes 10 * 16 + 0 = 160.
std::optional<std::array<unsigned char, 32>> Digest(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  std::array<unsigned char, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = Hex(hex[2 * i]), lo = Hex(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return out;
}

}  // namespace

Result<std::vector<ClienteAutorizado>> LerTokens(std::string_view texto) {
  std::vector<ClienteAutorizado> clientes;
  std::size_t numero = 0;
  while (!texto.empty()) {
    const auto fim = texto.find('\n');
    const std::string_view linha = Aparado(texto.substr(0, fim));
    texto = fim == std::string_view::npos ? std::string_view() : texto.substr(fim + 1);
    // Counted before blank and comment lines are skipped, so the number in a message is the line's
    // position in the file.
    ++numero;
    if (linha.empty() || linha.front() == '#') continue;
    const auto espaco = linha.find_first_of(kBrancos);
    const auto hash = Digest(linha.substr(0, espaco));
    if (!hash) return Failf("linha {}: esperado o SHA-256 do token em 64 dígitos hexadecimais e o nome do cliente", numero);
    // The name is everything after the first blank and may hold blanks itself: "<digest>  Loja
    // Centro" gives "Loja Centro".
    const std::string_view nome = espaco == std::string_view::npos ? std::string_view() : Aparado(linha.substr(espaco));
    if (nome.empty()) return Failf("linha {}: falta o nome do cliente", numero);
    // Decoded bytes are compared, so the same digest written once in capitals and once in small
    // letters is still a repeat.
    if (std::any_of(clientes.begin(), clientes.end(), [&](const ClienteAutorizado& c) { return c.Hash == *hash; })) {
      return Failf("linha {}: token repetido", numero);
    }
    clientes.push_back(ClienteAutorizado{*hash, std::string(nome)});
  }
  if (clientes.empty()) return Fail("nenhum cliente");
  return clientes;
}

Result<std::unique_ptr<Tokens>> Tokens::Abrir(std::string path) {
  std::unique_ptr<Tokens> t(new Tokens(std::move(path)));
  // Loading before returning means a Tokens handed to a caller has a list, which Cliente
  // dereferences without a null check.
  if (auto ok = t->Recarregar(); !ok) return Fail(std::move(ok.error()));
  return t;
}

Result<void> Tokens::Recarregar() {
  auto texto = core::ReadFile(caminho_);
  if (!texto) return Fail(Error::Wrap(std::move(texto.error()), "arquivo de tokens " + caminho_));
  auto clientes = LerTokens(*texto);
  if (!clientes) return Fail(Error::Wrap(std::move(clientes.error()), "arquivo de tokens " + caminho_));
  auto nova = std::make_shared<const std::vector<ClienteAutorizado>>(std::move(*clientes));
  // Reading and parsing are done by now, so lookups wait only for the pointer to be swapped.
  std::lock_guard<std::mutex> l(m_);
  clientes_ = std::move(nova);
  return {};
}

std::optional<std::string> Tokens::Cliente(std::string_view authorization) const {
  constexpr std::string_view kEsquema = "Bearer ";  // the scheme's name in any case
  if (authorization.size() <= kEsquema.size() || !EqualsNoCase(authorization.substr(0, kEsquema.size()), kEsquema)) {
    return std::nullopt;
  }
  const std::string_view token = Aparado(authorization.substr(kEsquema.size()));
  if (token.empty()) return std::nullopt;
  std::array<unsigned char, 32> hash{};
  unsigned int n = 0;
  if (EVP_Digest(token.data(), token.size(), hash.data(), &n, EVP_sha256(), nullptr) != 1 || n != hash.size()) {
    return std::nullopt;
  }
  std::shared_ptr<const std::vector<ClienteAutorizado>> clientes;
  {
    std::lock_guard<std::mutex> l(m_);
    clientes = clientes_;
  }
  const ClienteAutorizado* achado = nullptr;
  // The loop goes on after a match, so its length does not depend on the client's position.
  // LerTokens refuses repeated digests, so at most one entry matches.
  for (const auto& c : *clientes) {
    if (CRYPTO_memcmp(c.Hash.data(), hash.data(), hash.size()) == 0) achado = &c;
  }
  if (achado == nullptr) return std::nullopt;
  return achado->Nome;
}

bool CaminhoLivre(std::string_view method, std::string_view path) {
  if (method != "GET" && method != "HEAD") return false;
  if (path == "/health") return true;
  for (std::string_view raiz : {"/api", "/docs", "/redoc"}) {
    // The root must be the whole path or end at a slash: "/docs" and "/docs/x" pass, "/docsx" does
    // not.
    if (path.starts_with(raiz) && (path.size() == raiz.size() || path[raiz.size()] == '/')) return true;
  }
  return false;
}

}  // namespace tucano::views::api
