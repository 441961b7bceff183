#pragma once
// The command line: -port, -listen, -config, -tokens, -store, the server's limits and those of the calls to the tax
// authorities, written -port 9000, -port=9000
// or with two dashes; parsing stops at the first argument that is not a flag.
#include <chrono>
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
  std::string tokens;                         // file of the clients' token digests; empty: no token asked
  std::string store;                          // libpq connection string of the shared store; empty: the folders
  std::int64_t workers = 128;                 // handlers running at once; more requests queue
  std::int64_t maxHeaderBytes = 1 << 20;      // request line and headers (431 beyond)
  std::int64_t maxBodyBytes = 64 << 20;       // request body (413 beyond)
  std::int64_t idleTimeout = 300;             // seconds a kept-alive connection may wait for a request
  std::int64_t readTimeout = 600;             // seconds a request may take to arrive whole
  std::int64_t drainTimeout = 60;             // seconds requests in progress get after SIGTERM/SIGINT
  // Calls to the tax authorities (client::Limites):
  std::int64_t sefazConnectTimeout = 10;  // seconds to connect (TCP and TLS)
  std::int64_t sefazSendTimeout = 30;     // seconds for a whole authorisation, event or voiding
  std::int64_t sefazQueryTimeout = 15;    // seconds for a whole status or query
  std::int64_t sefazIdleTimeout = 30;     // seconds a kept-alive connection to an authority may stay idle
  std::int64_t sefazPerHost = 0;          // calls at once per authority host; 0: a quarter of workers
  std::int64_t sefazFailures = 3;         // unanswered calls in a row before sends to the host are refused
  std::int64_t sefazProbeInterval = 30;   // seconds between the sends let through to try such a host
  // The background sender of what waits in the store (controller::OpcoesFila):
  bool fila = true;                                              // -fila=false turns it off
  std::chrono::milliseconds filaIntervalo{std::chrono::seconds(30)};     // between passes
  std::chrono::milliseconds filaEsperaMaxima{std::chrono::minutes(15)};  // longest wait between tries of a key
  std::int64_t filaPorHora = 12;                                 // tries of one key per hour, at most
  std::chrono::milliseconds filaPrazo{std::chrono::hours(24)};   // a contingency note's legal window
  bool help = false;                          // -h or -help was given
};

// The flags in `args` (the arguments after the program name). A boolean flag is written -fila,
// -fila=true or -fila=false; a duration as Go writes one ("500ms", "30s", "15m", "24h", "1h30m").
// Fails
// "flag provided but not defined: -x", "flag needs an argument: -port",
// "invalid value \"x\" for flag -workers: parse error" (numbers are positive integers, durations
// positive) or
// "bad flag syntax: ---x"; the caller prints the error and the usage and exits with 2.
[[nodiscard]] Result<Flags> ParseFlags(const std::vector<std::string>& args);

// "Usage of <program>:" and every flag with its usage text and default.
std::string Usage(std::string_view program);

}  // namespace tucano::views::api
