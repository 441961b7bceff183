#pragma once
// The command line: -port and -config, written -port 9000, -port=9000 or with two
// dashes; parsing stops at the first argument that is not a flag.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tucano::views::api {

struct Flags {
  std::string port = "8082";                  // "porta para iniciar o servidor"
  std::string config = "config/config.json";  // "caminho para o arquivo de configuração"
  bool help = false;                          // -h or -help was given
};

// The flags in `args` (the arguments after the program name). Fails
// "flag provided but not defined: -x", "flag needs an argument: -port" or
// "bad flag syntax: ---x"; the caller prints the error and the usage and exits with 2.
[[nodiscard]] Result<Flags> ParseFlags(const std::vector<std::string>& args);

// "Usage of <program>:" and every flag with its usage text and default.
std::string Usage(std::string_view program);

}  // namespace tucano::views::api
