/*
 * Converts between date-time text and an instant held as Unix seconds, nanoseconds and an offset
 * in minutes. Parsing validates the fields, turns the date into a day count and subtracts the
 * offset; formatting adds the offset back and reverses the day count. ParseDataHoraResposta also
 * accepts text with no offset and marks it with kSemFuso, which FormatRFC3339 checks so that such
 * text is written back the same way.
 */
#include "model/time.hpp"

#include <fmt/format.h>

#include "model/data_hora_resposta.hpp"

namespace tucano::model {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years run from March here, so a leap day comes last and January and February count in the year
  // before.
  y -= m <= 2;
  // Integer division truncates toward zero, so a negative year is shifted first to get the floor.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01: y 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t y;
  unsigned m, d;
};
Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Leap days are taken out before dividing by 365; otherwise days late in the era would fall into
  // the following year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Indexes the table unchecked, so m must be 1 to 12.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n decimal digits at text[pos].
bool Digits(std::string_view text, std::size_t pos, std::size_t n, unsigned& value) {
  if (pos + n > text.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

}  // namespace

Result<Time> ParseRFC3339(std::string_view text) {
  const auto bad = [&] { return Failf("data e hora {:?} fora do formato RFC 3339", text); };
  unsigned y, mo, d, h, mi, s;
  // The minimum of 20 characters keeps the single-character reads in bounds and guarantees that
  // text[19] exists below.
  if (!Digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !Digits(text, 5, 2, mo) || text[7] != '-' ||
      !Digits(text, 8, 2, d) || text[10] != 'T' || !Digits(text, 11, 2, h) || text[13] != ':' ||
      !Digits(text, 14, 2, mi) || text[16] != ':' || !Digits(text, 17, 2, s)) {
    return bad();
  }
  // The month range is tested before DaysInMonth uses it. A leap second (60) is rejected.
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) return bad();
  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (text[pos] == '.' || text[pos] == ',') {
    std::size_t digits = 0;
    for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, ++digits) {
      // Digits after the ninth are dropped, not rounded; shorter fractions are padded below, so
      // ".5" gives 500000000.
      if (digits < 9) nanos = nanos * 10 + (text[pos] - '0');
    }
    if (digits == 0) return bad();
    for (; digits < 9; ++digits) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (pos < text.size() && text[pos] == 'Z') {
    ++pos;
  } else {
    unsigned oh, om;
    // The offset must be exactly the last six characters; testing that first keeps the reads in
    // bounds.
    if (pos + 6 != text.size() || (text[pos] != '+' && text[pos] != '-') || !Digits(text, pos + 1, 2, oh) ||
        text[pos + 3] != ':' || !Digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = static_cast<std::int32_t>(oh * 60 + om) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  }
  if (pos != text.size()) return bad();
  const std::int64_t local = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
  // Local midnight at -03:00 has offset -180, so 10800 seconds are added to reach UTC.
  return Time{local - std::int64_t{offset} * 60, nanos, offset};
}

Result<Time> ParseDataHoraResposta(std::string_view text) {
  auto t = ParseRFC3339(text);
  // The search starts at 19 to pass over the hyphens of the date.
  if (t || text.size() < 19 || text.find_first_of("Zz+-", 19) != std::string_view::npos) return t;
  auto local = ParseRFC3339(std::string(text) + "Z");
  // Returns the first error, whose message quotes the caller's text without the added "Z".
  if (!local) return t;
  // Unix now holds the local clock reading as if it were UTC.
  local->Offset = kSemFuso;
  return local;
}

std::string FormatRFC3339(const Time& t) {
  const bool semFuso = t.Offset == kSemFuso;  // read without an offset: written back without one
  const std::int64_t local = t.Unix + (semFuso ? 0 : std::int64_t{t.Offset} * 60);
  std::int64_t days = local / 86400, secs = local % 86400;
  // Brings the remainder into 0 to 86399: Unix -1 becomes day -1, second 86399, which is
  // 1969-12-31T23:59:59.
  if (secs < 0) secs += 86400, --days;
  const Civil c = CivilFromDays(days);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.y, c.m, c.d, secs / 3600, secs / 60 % 60, secs % 60);
  if (t.Nanos != 0) {
    std::string frac = fmt::format("{:09}", t.Nanos);
    frac.erase(frac.find_last_not_of('0') + 1);
    out.append(".").append(frac);
  }
  if (semFuso) return out;
  if (t.Offset == 0) {
    out.push_back('Z');
  } else {
    // The sign is written separately, since -30 minutes has zero hours and would otherwise lose
    // it.
    const std::int32_t off = t.Offset < 0 ? -t.Offset : t.Offset;
    out += fmt::format("{}{:02}:{:02}", t.Offset < 0 ? '-' : '+', off / 60, off % 60);
  }
  return out;
}

}  // namespace tucano::model
