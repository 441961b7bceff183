/*
 * Fills a Flags value, which starts with its defaults, in one pass from left to right over the
 * arguments. Help and the boolean flag are handled by name, string flags by a chain of
 * comparisons, and numbers and durations through two tables that tie a name to a Flags member.
 * PositiveInt and PositiveDuration convert the text, and their first error ends the parse. A flag
 * given twice keeps its last value. Usage is fixed text that reads neither the tables nor the
 * defaults, so a new flag or a changed default has to be written there too.
 */
#include "views/api/flags.hpp"

#include <charconv>
#include <optional>

namespace tucano::views::api {
namespace {

// A pointer to member lets a constant table name the field to set in whichever Flags object is
// being filled.
struct IntFlag {
  std::string_view name;
  std::int64_t Flags::*value;
};

// Names stand without dashes, because ParseFlags strips them before the lookup. An entry here is
// enough for a number to be parsed and stored.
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
    {"fila-por-hora", &Flags::filaPorHora},
};

struct DurationFlag {
  std::string_view name;
  std::chrono::milliseconds Flags::*value;
};

constexpr DurationFlag kDurationFlags[] = {
    {"fila-intervalo", &Flags::filaIntervalo},
    {"fila-espera-maxima", &Flags::filaEsperaMaxima},
    {"fila-prazo", &Flags::filaPrazo},
};

// Null means that the name is not a duration flag, which ParseFlags uses to choose the conversion;
// otherwise the pointer leads into the static table.
const DurationFlag* FindDurationFlag(std::string_view name) {
  for (const auto& f : kDurationFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// A positive duration written as Go writes one: numbers each followed by "ms", "s", "m" or "h".
Result<std::chrono::milliseconds> PositiveDuration(std::string_view name, std::string_view text) {
  auto invalid = [&] { return Failf("invalid value \"{}\" for flag -{}: parse error", text, name); };
  std::chrono::milliseconds total{0};
  std::string_view rest = text;
  if (rest.empty()) return invalid();
  // Each turn consumes one number and its unit and adds them up: "1h30m" gives 3600000 + 1800000 =
  // 5400000 ms.
  while (!rest.empty()) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    // from_chars accepts a minus sign, hence the test for n < 0, and reports overflow through
    // `ec`. It stops at a decimal point, so "1.5h" leaves ".5h", which matches no unit and is
    // refused.
    if (ec != std::errc() || end == rest.data() || n < 0) return invalid();
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    std::int64_t ms = 0;
    // "ms" has to be tested before "m", or "500ms" would be read as 500 minutes followed by a
    // stray "s".
    if (rest.starts_with("ms")) {
      ms = 1;
      rest.remove_prefix(2);
    } else if (rest.starts_with("s")) {
      ms = 1000;
      rest.remove_prefix(1);
    } else if (rest.starts_with("m")) {
      ms = 60 * 1000;
      rest.remove_prefix(1);
    } else if (rest.starts_with("h")) {
      ms = 60 * 60 * 1000;
      rest.remove_prefix(1);
    } else {
      return invalid();
    }
    // Dividing the limit instead of multiplying `n` keeps the check itself from overflowing. Each
    // term may reach 2^40 ms, about 34 years; in hours, 305419 is the largest number accepted.
    if (n > (std::int64_t{1} << 40) / ms) return invalid();
    total += std::chrono::milliseconds(n * ms);
  }
  // Zero terms are allowed inside a duration ("0h5m"), but a total of zero, as in "0s", is
  // refused.
  if (total.count() <= 0) return invalid();
  return total;
}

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
  // Comparing `end` with the end of the text refuses trailing characters, as in "12x"; empty or
  // overflowing text is caught by `ec`.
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
    // At most two dashes were removed, so "---x" arrives here as "-x" and "-=5" as "=5".
    if (body.empty() || body[0] == '-' || body[0] == '=') return Failf("bad flag syntax: {}", arg);
    std::string_view name = body;
    std::optional<std::string> value;
    // Only the first '=' separates, so "-store=host=/run dbname=x" keeps "host=/run dbname=x" as
    // its value. "-port=" gives an empty value that still counts as present, and the next argument
    // is not taken.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = std::string(body.substr(eq + 1));
    }
    // Returns at once: later arguments are not examined, while an error in an earlier one has
    // already ended the parse.
    if (name == "h" || name == "help") {
      flags.help = true;
      return flags;
    }
    // Handled before the step that takes the next argument, so the value must be attached with
    // '='. In "-fila false" the flag is turned on, and "false" then ends the parsing as a
    // non-flag.
    if (name == "fila") {
      if (!value || *value == "true" || *value == "1") {
        flags.fila = true;
      } else if (*value == "false" || *value == "0") {
        flags.fila = false;
      } else {
        return Failf("invalid boolean value \"{}\" for -{}: parse error", *value, name);
      }
      continue;
    }
    std::string* target = name == "port"     ? &flags.port
                          : name == "config" ? &flags.config
                          : name == "listen" ? &flags.listen
                          : name == "tokens" ? &flags.tokens
                          : name == "store"  ? &flags.store
                                             : nullptr;
    const IntFlag* number = FindIntFlag(name);
    const DurationFlag* duration = FindDurationFlag(name);
    // Tested before the value is fetched, so an unknown name at the end of the line is reported as
    // undefined, not as lacking an argument. Past this point exactly one of the three pointers is
    // set.
    if (target == nullptr && number == nullptr && duration == nullptr) {
      return Failf("flag provided but not defined: -{}", name);
    }
    if (!value) {
      if (i + 1 >= args.size()) return Failf("flag needs an argument: -{}", name);
      // The next argument is taken whatever it looks like, even with a leading dash: "-port
      // -listen" sets the port to "-listen". Advancing `i` keeps the loop from reading it again as
      // a flag.
      value = args[++i];
    }
    if (target != nullptr) {
      *target = std::move(*value);
      continue;
    }
    if (duration != nullptr) {
      auto d = PositiveDuration(name, *value);
      if (!d) return Fail(std::move(d.error()));
      flags.*(duration->value) = *d;
      continue;
    }
    auto n = PositiveInt(name, *value);
    if (!n) return Fail(std::move(n.error()));
    flags.*(number->value) = *n;
  }
  return flags;
}

// The text is a fmt format string whose one placeholder is the program name, so a literal brace
// added to it must be doubled. Entries are in alphabetical order.
std::string Usage(std::string_view program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -config string\n"
      "    \tcaminho para o arquivo de configuração (default \"config/config.json\")\n"
      "  -drain-timeout int\n"
      "    \tsegundos que as requisições em andamento têm para terminar após SIGTERM/SIGINT (default 60)\n"
      "  -fila\n"
      "    \ttransmite sozinho as notas em contingência e os envios, cancelamentos e inutilizações de desfecho "
      "incerto; -fila=false desliga (default true)\n"
      "  -fila-espera-maxima duration\n"
      "    \tmaior espera entre duas tentativas de uma mesma chave, e a espera após um 656 (default 15m0s)\n"
      "  -fila-intervalo duration\n"
      "    \tintervalo entre as passagens da fila; também a primeira espera após uma falha (default 30s)\n"
      "  -fila-por-hora int\n"
      "    \ttentativas de uma mesma chave por hora, no máximo (default 12)\n"
      "  -fila-prazo duration\n"
      "    \tprazo para transmitir uma nota em contingência, contado de dhCont (ou dhEmi) (default 24h0m0s)\n"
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
      "  -store string\n"
      "    \tconexão do PostgreSQL (libpq) onde os documentos ficam guardados, ex.: \"host=/run/postgresql dbname=tucano\"; "
      "a senha vem de PGPASSWORD ou ~/.pgpass (default: as pastas da configuração)\n"
      "  -tokens string\n"
      "    \tarquivo com o SHA-256 do token de cada cliente; com ele toda requisição precisa de Authorization: Bearer (default: nenhum)\n"
      "  -workers int\n"
      "    \trequisições atendidas ao mesmo tempo; as demais aguardam na fila (default 128)\n",
      program);
}

}  // namespace tucano::views::api
