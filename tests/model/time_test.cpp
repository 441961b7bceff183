/*
 * Pins how dates and times are read and written. ParseRFC3339 demands an offset,
 * ParseDataHoraResposta also accepts a text without one, and FormatRFC3339 writes both kinds back.
 * A Time carries the instant in Unix seconds beside the offset it was written with, so equal
 * instants can still print differently.
 */
#include <gtest/gtest.h>

#include "model/data_hora_resposta.hpp"
#include "model/time.hpp"

namespace tucano::model {
namespace {

TEST(Time, ParsesAndWritesBackKeepingTheOffset) {
  // The first three inputs are one instant, 13:00 UTC. A zero offset is written as Z, trailing
  // zeros of the fraction go (.120000000 becomes .12), a comma is accepted but written as a point,
  // and a tenth fraction digit is cut, not rounded. With +05:30, 23:59:59 is 18:29:59 UTC.
  const struct {
    std::string in, out;
    std::int64_t unix;
  } cases[] = {
      {"2024-03-15T10:00:00-03:00", "2024-03-15T10:00:00-03:00", 1710507600},
      {"2024-03-15T13:00:00Z", "2024-03-15T13:00:00Z", 1710507600},
      {"2024-03-15T13:00:00+00:00", "2024-03-15T13:00:00Z", 1710507600},
      {"2024-02-29T23:59:59.5+05:30", "2024-02-29T23:59:59.5+05:30", 1709231399},
      {"2024-03-15T10:00:00.120000000-03:00", "2024-03-15T10:00:00.12-03:00", 1710507600},
      {"2024-03-15T10:00:00,1234567891Z", "2024-03-15T10:00:00.123456789Z", 1710496800},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", -62135596800},
      {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t) << t.error().Message();
    EXPECT_EQ(t->Unix, c.unix);
    EXPECT_EQ(FormatRFC3339(*t), c.out);
  }
}

// Each text breaks one rule: no offset, month 13, February 29 outside a leap year, hour 24, second
// 60, a point without digits, an offset without its colon, a lowercase z, or extra characters at
// either end.
TEST(Time, RejectsWhatIsNotRFC3339) {
  for (const std::string in : {"", "2024-03-15", "2024-03-15 10:00:00Z", "2024-03-15T10:00:00", "2024-13-01T00:00:00Z",
                               "2023-02-29T00:00:00Z", "2024-03-15T24:00:00Z", "2024-03-15T10:00:60Z",
                               "2024-03-15T10:00:00.Z", "2024-03-15T10:00:00-0300", "2024-03-15T10:00:00z",
                               "2024-03-15T10:00:00+24:00", " 2024-03-15T10:00:00Z", "2024-03-15T10:00:00Zx"}) {
    SCOPED_TRACE(in);
    auto t = ParseRFC3339(in);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().Message(), "data e hora \"" + in + "\" fora do formato RFC 3339");
  }
}

TEST(Time, AnswerWithoutOffsetIsKeptAsWritten) {
  auto t = ParseDataHoraResposta("2026-12-15T22:18:02");
  ASSERT_TRUE(t) << t.error().Message();
  // kSemFuso marks that no offset was given; it makes FormatRFC3339 leave the suffix out instead
  // of writing Z.
  EXPECT_EQ(t->Offset, kSemFuso);
  EXPECT_EQ(FormatRFC3339(*t), "2026-12-15T22:18:02");
  auto f = ParseDataHoraResposta("2026-12-15T22:18:02.25");
  ASSERT_TRUE(f);
  EXPECT_EQ(FormatRFC3339(*f), "2026-12-15T22:18:02.25");
  auto comFuso = ParseDataHoraResposta("2026-12-15T22:18:02-03:00");
  ASSERT_TRUE(comFuso);
  // Offsets are kept in minutes: -03:00 is -180.
  EXPECT_EQ(comFuso->Offset, -180);
  EXPECT_EQ(FormatRFC3339(*comFuso), "2026-12-15T22:18:02-03:00");
  // Only a missing offset is forgiven. A malformed one, an hour of 25 or trailing text still
  // fails, with the same message as the strict parser.
  for (const std::string in : {"2026-12-15", "2026-12-15T22:18:02-0300", "2026-12-15T22:18:02x", "2026-12-15T25:00:00"}) {
    SCOPED_TRACE(in);
    auto e = ParseDataHoraResposta(in);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().Message(), "data e hora \"" + in + "\" fora do formato RFC 3339");
  }
}

// The default is the first instant of year 1, not the Unix epoch, so a field that was never filled
// can be told from 1970.
TEST(Time, ZeroInstantIsTheDefault) {
  Time t;
  EXPECT_TRUE(t.IsZero());
  EXPECT_EQ(FormatRFC3339(t), "0001-01-01T00:00:00Z");
}

}  // namespace
}  // namespace tucano::model
