/*
 * Checks how the service's command line is turned into options and how its usage text reads. Each
 * parsing test hands ParseFlags a plain list of arguments, without the program name, and gets back
 * either a struct of options or an error whose Message() is compared word for word. Defaults come
 * from parsing an empty list; a second list then overrides them. The tests share no state and can
 * run in any order. The defaults are pinned twice, in the parsing tests and in the literal
 * expected from Usage, so changing one means editing both.
 */
#include "views/api/flags.hpp"

#include <gtest/gtest.h>

namespace tucano::views::api {
namespace {

TEST(ParseFlags, AcceptsEveryWrittenForm) {
  // Rows are filled by position, so a new field belongs at the end, with an initialiser. listen
  // and store have one already, which lets the earlier rows stop at help and still expect both to
  // be empty.
  struct Case {
    std::vector<std::string> args;
    std::string port, config;
    bool help;
    std::string listen = "";
    std::string store = "";
  };
  // A value may follow "=" or be the next argument. "-port=" counts as a value that happens to be
  // empty, so port becomes "" instead of keeping 8082. Whatever comes after "--", a plain word or
  // a help flag is left unread: in the "--help", "-x" row the unknown -x raises no error, while
  // the port 7 read before it is kept.
  const Case cases[] = {
      {{}, "8082", "config/config.json", false},
      {{"-port", "9000"}, "9000", "config/config.json", false},
      {{"-port=9000"}, "9000", "config/config.json", false},
      {{"--port", "9000", "--config=/etc/a.json"}, "9000", "/etc/a.json", false},
      {{"-config", "x.json", "-port="}, "", "x.json", false},
      // Parsing stops at the first argument that is not a flag.
      {{"-port", "1", "resto", "-port", "2"}, "1", "config/config.json", false},
      {{"--", "-port", "2"}, "8082", "config/config.json", false},
      {{"-h"}, "8082", "config/config.json", true},
      {{"-port", "7", "--help", "-x"}, "7", "config/config.json", true},
      {{"-listen", "127.0.0.1", "-port", "9000"}, "9000", "config/config.json", false, "127.0.0.1"},
      {{"--listen=::1"}, "8082", "config/config.json", false, "::1"},
      {{"-store", "host=/run/x dbname=tucano"}, "8082", "config/config.json", false, "", "host=/run/x dbname=tucano"},
      {{"--store=postgresql://u@h/db"}, "8082", "config/config.json", false, "", "postgresql://u@h/db"},
  };
  for (const auto& c : cases) {
    // Every row fails at the same source lines, so the trace prints the arguments to tell which
    // row it was.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto f = ParseFlags(c.args);
    // Must be an ASSERT: the lines below dereference f, which is undefined when it holds an error.
    // The streamed f.error() is evaluated only on failure, when an error does exist.
    ASSERT_TRUE(f.has_value()) << f.error().Message();
    EXPECT_EQ(f->port, c.port);
    EXPECT_EQ(f->config, c.config);
    EXPECT_EQ(f->help, c.help);
    EXPECT_EQ(f->listen, c.listen);
    EXPECT_EQ(f->store, c.store);
  }
}

TEST(ParseFlags, ServerLimitsHaveRealUseDefaults) {
  auto defaults = ParseFlags({});
  ASSERT_TRUE(defaults.has_value());
  // The byte limits are written as shifts here but in full in the usage text: 1 << 20 is 1048576
  // and 64 << 20 is 67108864.
  EXPECT_EQ(defaults->workers, 128);
  EXPECT_EQ(defaults->maxHeaderBytes, 1 << 20);
  EXPECT_EQ(defaults->maxBodyBytes, 64 << 20);
  EXPECT_EQ(defaults->idleTimeout, 300);
  EXPECT_EQ(defaults->readTimeout, 600);
  EXPECT_EQ(defaults->drainTimeout, 60);
  // The six values differ from each other and from the defaults, so a flag stored in the wrong
  // field, or ignored, shows up below.
  auto f = ParseFlags({"-workers", "4", "--max-header-bytes=2048", "-max-body-bytes", "10", "-idle-timeout=1",
                       "-read-timeout", "2", "-drain-timeout", "3"});
  ASSERT_TRUE(f.has_value()) << f.error().Message();
  EXPECT_EQ(f->workers, 4);
  EXPECT_EQ(f->maxHeaderBytes, 2048);
  EXPECT_EQ(f->maxBodyBytes, 10);
  EXPECT_EQ(f->idleTimeout, 1);
  EXPECT_EQ(f->readTimeout, 2);
  EXPECT_EQ(f->drainTimeout, 3);
}

TEST(ParseFlags, LimitsOfTheCallsToTheAuthorities) {
  auto defaults = ParseFlags({});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->sefazConnectTimeout, 10);
  EXPECT_EQ(defaults->sefazSendTimeout, 30);
  EXPECT_EQ(defaults->sefazQueryTimeout, 15);
  EXPECT_EQ(defaults->sefazIdleTimeout, 30);
  // The parser leaves the 0 in place instead of resolving it: with the default 128 workers a
  // quarter would be 32, yet 0 is what comes back.
  EXPECT_EQ(defaults->sefazPerHost, 0);  // a quarter of the workers
  EXPECT_EQ(defaults->sefazFailures, 3);
  EXPECT_EQ(defaults->sefazProbeInterval, 30);
  auto f = ParseFlags({"-sefaz-connect-timeout", "1", "-sefaz-send-timeout=2", "-sefaz-query-timeout", "3",
                       "-sefaz-idle-timeout", "4", "-sefaz-per-host", "5", "-sefaz-failures", "6",
                       "-sefaz-probe-interval", "7"});
  ASSERT_TRUE(f.has_value()) << f.error().Message();
  EXPECT_EQ(f->sefazConnectTimeout, 1);
  EXPECT_EQ(f->sefazSendTimeout, 2);
  EXPECT_EQ(f->sefazQueryTimeout, 3);
  EXPECT_EQ(f->sefazIdleTimeout, 4);
  EXPECT_EQ(f->sefazPerHost, 5);
  EXPECT_EQ(f->sefazFailures, 6);
  EXPECT_EQ(f->sefazProbeInterval, 7);
  // Zero is a well-formed number but is refused for a timeout, with the same "parse error" wording
  // as text that is no number at all.
  auto zero = ParseFlags({"-sefaz-send-timeout", "0"});
  ASSERT_FALSE(zero.has_value());
  EXPECT_EQ(zero.error().Message(), "invalid value \"0\" for flag -sefaz-send-timeout: parse error");
}

TEST(ParseFlags, TheBackgroundSender) {
  auto defaults = ParseFlags({});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_TRUE(defaults->fila);
  EXPECT_EQ(defaults->filaIntervalo, std::chrono::seconds(30));
  EXPECT_EQ(defaults->filaEsperaMaxima, std::chrono::minutes(15));
  EXPECT_EQ(defaults->filaPorHora, 12);
  EXPECT_EQ(defaults->filaPrazo, std::chrono::hours(24));
  // Durations accept fractions of a second and compound units: 250ms must not be cut to whole
  // seconds, and 1h30m equals 90 minutes. The closing -port shows that parsing went on past the
  // boolean and the durations.
  auto f = ParseFlags({"-fila=false", "-fila-intervalo", "250ms", "--fila-espera-maxima=1h30m", "-fila-por-hora", "3",
                       "-fila-prazo", "48h", "-port", "9"});
  ASSERT_TRUE(f.has_value()) << f.error().Message();
  EXPECT_FALSE(f->fila);
  EXPECT_EQ(f->filaIntervalo, std::chrono::milliseconds(250));
  EXPECT_EQ(f->filaEsperaMaxima, std::chrono::minutes(90));
  EXPECT_EQ(f->filaPorHora, 3);
  EXPECT_EQ(f->filaPrazo, std::chrono::hours(48));
  EXPECT_EQ(f->port, "9");
  // A boolean flag takes no separate argument: "-fila" alone is true and the next word is not its value.
  auto ligada = ParseFlags({"-fila=0", "-fila", "-port", "7"});
  ASSERT_TRUE(ligada.has_value()) << ligada.error().Message();
  // The later of two settings wins: "-fila=0" turns it off, then the bare "-fila" turns it on
  // again.
  EXPECT_TRUE(ligada->fila);
  // Had "-fila" swallowed "-port" as its value, "7" would be a plain word that ends parsing, and
  // port would still be 8082.
  EXPECT_EQ(ligada->port, "7");
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // A duration needs a unit, so "30" fails; it must be above zero, so "0s" and "-1h" fail; and "d"
  // is not an accepted unit. The boolean's message is worded differently, without the word "flag"
  // before the name.
  const Case cases[] = {
      {{"-fila=talvez"}, "invalid boolean value \"talvez\" for -fila: parse error"},
      {{"-fila-intervalo", "30"}, "invalid value \"30\" for flag -fila-intervalo: parse error"},
      {{"-fila-intervalo", "0s"}, "invalid value \"0s\" for flag -fila-intervalo: parse error"},
      {{"-fila-prazo=-1h"}, "invalid value \"-1h\" for flag -fila-prazo: parse error"},
      {{"-fila-espera-maxima", "1d"}, "invalid value \"1d\" for flag -fila-espera-maxima: parse error"},
      {{"-fila-por-hora", "0"}, "invalid value \"0\" for flag -fila-por-hora: parse error"},
      {{"-fila-intervalo"}, "flag needs an argument: -fila-intervalo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto e = ParseFlags(c.args);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().Message(), c.want);
  }
}

TEST(ParseFlags, RefusesUnknownAndIncompleteFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  };
  // Unknown flags are reported with one dash however they were typed, so "--porta=1" becomes
  // -porta, while bad syntax is quoted exactly as given. A word after a flag that needs a value is
  // taken even if it begins with a dash: "-5" is rejected as a number, not as an unknown flag.
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--porta=1"}, "flag provided but not defined: -porta"},
      {{"-port"}, "flag needs an argument: -port"},
      {{"---port"}, "bad flag syntax: ---port"},
      {{"-=1"}, "bad flag syntax: -=1"},
      {{"-workers", "muitos"}, "invalid value \"muitos\" for flag -workers: parse error"},
      {{"-max-body-bytes=0"}, "invalid value \"0\" for flag -max-body-bytes: parse error"},
      {{"-read-timeout", "-5"}, "invalid value \"-5\" for flag -read-timeout: parse error"},
      {{"-idle-timeout"}, "flag needs an argument: -idle-timeout"},
      {{"-listen"}, "flag needs an argument: -listen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto f = ParseFlags(c.args);
    ASSERT_FALSE(f.has_value());
    EXPECT_EQ(f.error().Message(), c.want);
  }
}

TEST(Usage, ListsFlagsWithDefaults) {
  // Flags are listed alphabetically, not by topic, so a new one goes in its sorted place. Text
  // defaults are quoted, numbers and durations are bare, and durations print in full, as 15m0s.
  // Flags whose default is empty or 0 explain it in words after "default:". Adjacent literals are
  // joined, so an entry split over two source lines is still one line of output.
  EXPECT_EQ(Usage("/opt/tucano"),
            "Usage of /opt/tucano:\n"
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
            "    \trequisições atendidas ao mesmo tempo; as demais aguardam na fila (default 128)\n");
}

}  // namespace
}  // namespace tucano::views::api
