/*
 * Checks that a time stamp is written in the local time of the issuer's state, chosen by its
 * numeric code, and not in the zone of the running process. DataHoraNaUF formats a given instant,
 * GetDataAtual does the same for the present one, and core::DeslocamentoUTC finds the offset of a
 * named zone in seconds. The tests change TZ and TZDIR, which the whole process shares, so each
 * change goes through WithEnv.
 */
#include "function/data_atual.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include "core/fuso_horario.hpp"

namespace tucano::function {
namespace {

// Runs the body with the environment variable `name` set to `value`, then restores it.
template <typename F>
void WithEnv(const char* name, const char* value, F body) {
  const char* old = std::getenv(name);
  // The value is copied before setenv runs, since that call may invalidate the pointer getenv
  // returned.
  const std::string saved = old ? old : "";
  ::setenv(name, value, 1);
  ::tzset();
  body();
  // The pointer, not the copy, decides how to restore: a variable that was unset must be unset
  // again, not left as an empty string.
  if (old) ::setenv(name, saved.c_str(), 1);
  else ::unsetenv(name);
  ::tzset();
}

// 2026-12-16T04:16:54Z and 2018-12-16T04:16:54Z (summer time in the south-east that year).
constexpr std::time_t kAgora = 1797394614;
constexpr std::time_t kVerao2018 = 1544933814;

TEST(DataHoraNaUF, TheIssuersStateTimeWhateverTheProcessZone) {
  const struct {
    std::time_t t;
    const char *cUF, *want;
  } cases[] = {
      {kAgora, "41", "2026-12-16T01:16:54-03:00"},      // PR, Brasília time
      {kAgora, "35", "2026-12-16T01:16:54-03:00"},      // SP
      {kAgora, "13", "2026-12-16T00:16:54-04:00"},      // AM
      {kAgora, "51", "2026-12-16T00:16:54-04:00"},      // MT
      {kAgora, "12", "2026-12-15T23:16:54-05:00"},      // AC, the day before
      {kAgora, "26", "2026-12-16T01:16:54-03:00"},      // PE (not Fernando de Noronha's -02:00)
      {kAgora, "99", "2026-12-16T01:16:54-03:00"},      // unknown code: Brasília
      {kVerao2018, "41", "2018-12-16T02:16:54-02:00"},  // the zone's history comes from tzdata
      {kVerao2018, "23", "2018-12-16T01:16:54-03:00"},  // CE never kept summer time then
  };
  // The same rows must hold in each process zone. For code 12, 04:16:54Z less five hours is
  // 23:16:54 on the previous day, so the date moves with the hour.
  for (const char* tz : {"UTC", "Asia/Tokyo", "America/Noronha"}) {
    WithEnv("TZ", tz, [&] {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(tz) + " cUF " + c.cUF);
        EXPECT_EQ(DataHoraNaUF(c.t, c.cUF), c.want);
      }
    });
  }
}

TEST(DataHoraNaUF, StandardOffsetWhenTheZoneIsNotInstalled) {
  WithEnv("TZDIR", "/nao/existe", [] {
    // The lookup has to fail even if this zone was read earlier in the process, so a cache that
    // outlives a change of TZDIR would break this test. The stamps below still come out with the
    // standard offsets.
    EXPECT_FALSE(core::DeslocamentoUTC("America/Manaus", kAgora));
    EXPECT_EQ(DataHoraNaUF(kAgora, "13"), "2026-12-16T00:16:54-04:00");
    EXPECT_EQ(DataHoraNaUF(kAgora, "41"), "2026-12-16T01:16:54-03:00");
  });
}

TEST(DeslocamentoUTC, ZonesAndRefusals) {
  // The fallback 1 is not an offset expected here, so a failed lookup can't pass for a result;
  // with 0 it would go unnoticed for UTC.
  EXPECT_EQ(core::DeslocamentoUTC("America/Sao_Paulo", kAgora).value_or(1), -3 * 3600);
  EXPECT_EQ(core::DeslocamentoUTC("America/Noronha", kAgora).value_or(1), -2 * 3600);
  EXPECT_EQ(core::DeslocamentoUTC("Asia/Kolkata", kAgora).value_or(1), 5 * 3600 + 30 * 60);
  EXPECT_EQ(core::DeslocamentoUTC("UTC", kAgora).value_or(1), 0);
  // Empty names, parent or absolute paths and names with a space are refused as invalid, whereas a
  // well-formed name that is not installed gets as far as the open error checked below.
  for (const char* nome : {"", "../etc/passwd", "/etc/localtime", "America/Sao Paulo"}) {
    SCOPED_TRACE(nome);
    auto r = core::DeslocamentoUTC(nome, kAgora);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), std::string("fuso horário ") + nome + ": nome inválido");
  }
  auto ausente = core::DeslocamentoUTC("America/Nao_Existe", kAgora);
  ASSERT_FALSE(ausente);
  EXPECT_TRUE(ausente.error().Message().starts_with("fuso horário America/Nao_Existe: open(")) << ausente.error().Message();
}

TEST(GetDataAtual, NowInTheStatesTime) {
  const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}-03:00)");
  for (const char* tz : {"UTC", "Asia/Tokyo"}) {
    SCOPED_TRACE(tz);
    WithEnv("TZ", tz, [&] {
      // The clock may tick during the call, so the stamp may match the second read before it or
      // the one read after it.
      const std::time_t antes = std::time(nullptr);
      const std::string agora = GetDataAtual("41");
      const std::time_t depois = std::time(nullptr);
      EXPECT_TRUE(std::regex_match(agora, form)) << agora;
      EXPECT_TRUE(agora == DataHoraNaUF(antes, "41") || agora == DataHoraNaUF(depois, "41")) << agora;
    });
  }
}

}  // namespace
}  // namespace tucano::function
