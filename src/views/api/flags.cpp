#include "views/api/flags.hpp"

#include <optional>

namespace tucano::views::api {

Result<Flags> ParseFlags(const std::vector<std::string>& args) {
  Flags flags;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // not a flag: parsing stops
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the flags
    std::string_view body = arg.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return Failf("bad flag syntax: {}", arg);
    std::string_view name = body;
    std::optional<std::string> value;
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = std::string(body.substr(eq + 1));
    }
    if (name == "h" || name == "help") {
      flags.help = true;
      return flags;
    }
    std::string* target = name == "port" ? &flags.port : name == "config" ? &flags.config : nullptr;
    if (target == nullptr) return Failf("flag provided but not defined: -{}", name);
    if (!value) {
      if (i + 1 >= args.size()) return Failf("flag needs an argument: -{}", name);
      value = args[++i];
    }
    *target = std::move(*value);
  }
  return flags;
}

std::string Usage(std::string_view program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -config string\n"
      "    \tcaminho para o arquivo de configuração (default \"config/config.json\")\n"
      "  -port string\n"
      "    \tporta para iniciar o servidor (default \"8082\")\n",
      program);
}

}  // namespace tucano::views::api
