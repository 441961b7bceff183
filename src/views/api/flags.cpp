#include "views/api/flags.hpp"

#include <charconv>
#include <optional>

namespace tucano::views::api {
namespace {

struct IntFlag {
  std::string_view name;
  std::int64_t Flags::*value;
};

constexpr IntFlag kIntFlags[] = {
    {"workers", &Flags::workers},           {"max-header-bytes", &Flags::maxHeaderBytes},
    {"max-body-bytes", &Flags::maxBodyBytes}, {"idle-timeout", &Flags::idleTimeout},
    {"read-timeout", &Flags::readTimeout},  {"drain-timeout", &Flags::drainTimeout},
    {"sefaz-connect-timeout", &Flags::sefazConnectTimeout},
    {"sefaz-send-timeout", &Flags::sefazSendTimeout},
    {"sefaz-query-timeout", &Flags::sefazQueryTimeout},
    {"sefaz-idle-timeout", &Flags::sefazIdleTimeout},
    {"sefaz-per-host", &Flags::sefazPerHost},
    {"sefaz-failures", &Flags::sefazFailures},
    {"sefaz-probe-interval", &Flags::sefazProbeInterval},
};

const IntFlag* FindIntFlag(std::string_view name) {
  for (const auto& f : kIntFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// A positive integer, or an error in the flag parser's words.
Result<std::int64_t> PositiveInt(std::string_view name, const std::string& text) {
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n <= 0) {
    return Failf("invalid value \"{}\" for flag -{}: parse error", text, name);
  }
  return n;
}

}  // namespace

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
    std::string* target = name == "port"     ? &flags.port
                          : name == "config" ? &flags.config
                          : name == "listen" ? &flags.listen
                          : name == "tokens" ? &flags.tokens
                                             : nullptr;
    const IntFlag* number = FindIntFlag(name);
    if (target == nullptr && number == nullptr) return Failf("flag provided but not defined: -{}", name);
    if (!value) {
      if (i + 1 >= args.size()) return Failf("flag needs an argument: -{}", name);
      value = args[++i];
    }
    if (target != nullptr) {
      *target = std::move(*value);
      continue;
    }
    auto n = PositiveInt(name, *value);
    if (!n) return Fail(std::move(n.error()));
    flags.*(number->value) = *n;
  }
  return flags;
}

std::string Usage(std::string_view program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -config string\n"
      "    \tcaminho para o arquivo de configuração (default \"config/config.json\")\n"
      "  -drain-timeout int\n"
      "    \tsegundos que as requisições em andamento têm para terminar após SIGTERM/SIGINT (default 60)\n"
      "  -idle-timeout int\n"
      "    \tsegundos que uma conexão ociosa (keep-alive) espera pela próxima requisição (default 300)\n"
      "  -listen string\n"
      "    \tendereço IP em que o servidor escuta, ex.: 127.0.0.1 (default: todas as interfaces)\n"
      "  -max-body-bytes int\n"
      "    \ttamanho máximo do corpo de uma requisição, em bytes (default 67108864)\n"
      "  -max-header-bytes int\n"
      "    \ttamanho máximo da linha de requisição e dos cabeçalhos, em bytes (default 1048576)\n"
      "  -port string\n"
      "    \tporta para iniciar o servidor (default \"8082\")\n"
      "  -read-timeout int\n"
      "    \tsegundos para uma requisição chegar inteira (default 600)\n"
      "  -sefaz-connect-timeout int\n"
      "    \tsegundos para conectar à SEFAZ (TCP e TLS) (default 10)\n"
      "  -sefaz-failures int\n"
      "    \tchamadas seguidas sem resposta após as quais os envios a essa SEFAZ são recusados na hora (default 3)\n"
      "  -sefaz-idle-timeout int\n"
      "    \tsegundos que uma conexão mantida com a SEFAZ pode ficar ociosa (default 30)\n"
      "  -sefaz-per-host int\n"
      "    \tchamadas simultâneas a um mesmo endereço da SEFAZ (default: um quarto de -workers)\n"
      "  -sefaz-probe-interval int\n"
      "    \tsegundos entre os envios que testam de novo uma SEFAZ que não responde (default 30)\n"
      "  -sefaz-query-timeout int\n"
      "    \tsegundos para uma consulta ou status inteiro na SEFAZ (default 15)\n"
      "  -sefaz-send-timeout int\n"
      "    \tsegundos para uma autorização, evento ou inutilização inteira na SEFAZ (default 30)\n"
      "  -tokens string\n"
      "    \tarquivo com o SHA-256 do token de cada cliente; com ele toda requisição precisa de Authorization: Bearer (default: nenhum)\n"
      "  -workers int\n"
      "    \trequisições atendidas ao mesmo tempo; as demais aguardam na fila (default 128)\n",
      program);
}

}  // namespace tucano::views::api
