#pragma once
// The command line: -port, -listen, -config and the server's limits, written -port 9000, -port=9000
// or with two dashes; parsing stops at the first argument that is not a flag.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tucano::views::api {

struct Flags {
  std::string port = "8082";                  // "porta para iniciar o servidor"
  std::string listen;                         // IP address to listen on; empty: every interface
  std::string config = "config/config.json";  // "caminho para o arquivo de configuração"
  std::int64_t workers = 128;                 // handlers running at once; more requests queue
  std::int64_t maxHeaderBytes = 1 << 20;      // request line and headers (431 beyond)
  std::int64_t maxBodyBytes = 64 << 20;       // request body (413 beyond)
  std::int64_t idleTimeout = 300;             // seconds a kept-alive connection may wait for a request
  std::int64_t readTimeout = 600;             // seconds a request may take to arrive whole
  std::int64_t drainTimeout = 60;             // seconds requests in progress get after SIGTERM/SIGINT
  bool help = false;                          // -h or -help was given
};

// The flags in `args` (the arguments after the program name). Fails
// "flag provided but not defined: -x", "flag needs an argument: -port",
// "invalid value \"x\" for flag -workers: parse error" (numbers are positive integers) or
// "bad flag syntax: ---x"; the caller prints the error and the usage and exits with 2.
[[nodiscard]] Result<Flags> ParseFlags(const std::vector<std::string>& args);

// "Usage of <program>:" and every flag with its usage text and default.
std::string Usage(std::string_view program);

}  // namespace tucano::views::api
