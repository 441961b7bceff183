#pragma once
// The HTTPS listener of the local authority: TLS 1.2 only, a client certificate required and
// verified against the CA file, HTTP/1.1 with keep-alive. One thread per connection (a test
// double: a delayed answer holds only its own connection; at most 512 at once). The only file
// that speaks Beast.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace tucano::sefazlocal {

struct Pedido {
  std::string Metodo;
  std::string Caminho;   // the target without its query
  std::string Consulta;  // what follows '?', "" when none
  std::vector<std::pair<std::string, std::string>> Cabecalhos;  // names in lower case
  std::string Corpo;
  std::string SujeitoCN;  // common name of the client certificate ("NAME:CNPJ")

  // The value of the first header of that name (any letter case), "" when absent.
  std::string Cabecalho(std::string_view nome) const;
};

enum class Entrega {
  Normal,    // the answer is written
  Derrubar,  // the connection is closed after the request was read, without an answer
  Segurar,   // no answer ever: the connection stays open until the client gives up (at most 15 min)
};

struct Resposta {
  int Status = 200;
  std::string ContentType = "application/soap+xml; charset=utf-8";
  std::string Corpo;
  Entrega Modo = Entrega::Normal;
};

using Tratador = std::function<Resposta(const Pedido&)>;

struct OpcoesTLS {
  std::string Certificado;  // PEM chain of the server
  std::string Chave;        // PEM private key of the server
  std::string CA;           // PEM bundle: client certificates must chain to one of these
};

// Listens on 127.0.0.1:porta (0 picks a free port), calls `pronto` with the bound port, then
// serves until the process ends. Fails when the TLS files cannot be loaded or the port cannot
// be bound ("erro ao carregar <what> <path>: <reason>", "erro ao escutar na porta <n>: <reason>"),
// or with the error of `pronto`, before serving.
[[nodiscard]] Result<void> Servir(int porta, const OpcoesTLS& tls, const Tratador& tratador,
                                  const std::function<Result<void>(int)>& pronto);

}  // namespace tucano::sefazlocal
