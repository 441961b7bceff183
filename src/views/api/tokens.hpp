#pragma once
// Who may call the service. With a token file, every request but /health and the documentation
// pages must carry "Authorization: Bearer <token>" whose SHA-256 the file lists. The file holds
// one client a line: the SHA-256 of its token in hexadecimal, blanks, and the client's name (what
// the request log shows); blank lines and lines starting with '#' are ignored. The tokens
// themselves are never kept, only their digests.
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tucano::views::api {

struct ClienteAutorizado {
  std::array<unsigned char, 32> Hash{};
  std::string Nome;
};

// The clients of a token file's text. Fails "linha N: <reason>" (a digest that is not 64
// hexadecimal digits, a line without a name, a digest listed twice) or "nenhum cliente" for a
// file without any.
[[nodiscard]] Result<std::vector<ClienteAutorizado>> LerTokens(std::string_view texto);

class Tokens {
 public:
  // Reads the file. Fails "arquivo de tokens <path>: <reason>".
  [[nodiscard]] static Result<std::unique_ptr<Tokens>> Abrir(std::string path);

  // Reads the file again; on failure the clients read before stay in force.
  [[nodiscard]] Result<void> Recarregar();

  // The name of the client whose token the header value "Bearer <token>" carries; nothing for
  // any other value. Every listed digest is compared, each in constant time.
  std::optional<std::string> Cliente(std::string_view authorization) const;

  const std::string& Caminho() const { return caminho_; }

 private:
  explicit Tokens(std::string caminho) : caminho_(std::move(caminho)) {}

  std::string caminho_;
  mutable std::mutex m_;
  std::shared_ptr<const std::vector<ClienteAutorizado>> clientes_;
};

// Paths any caller may reach with GET or HEAD: /health and the documentation pages.
bool CaminhoLivre(std::string_view method, std::string_view path);

}  // namespace tucano::views::api
