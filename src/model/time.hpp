#pragma once
// Timestamps of the SEFAZ answers ({time} leaves): an instant with the UTC offset it was
// written with, read from and written as RFC 3339 text.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tucano::model {

struct Time {
  // Seconds since 1970-01-01T00:00:00Z; the default is the zero instant, 0001-01-01T00:00:00Z.
  std::int64_t Unix = -62135596800;
  std::int32_t Nanos = 0;    // 0 to 999999999
  std::int32_t Offset = 0;   // minutes east of UTC of the text it was read from

  bool IsZero() const { return Unix == -62135596800 && Nanos == 0; }
  friend bool operator==(const Time&, const Time&) = default;
};

// Parses "2006-01-02T15:04:05[.999999999](Z|±hh:mm)". Fails with a Portuguese message
// naming the text when it is not an RFC 3339 timestamp.
[[nodiscard]] Result<Time> ParseRFC3339(std::string_view text);

// The RFC 3339 text: fraction of seconds only when not zero (trailing zeros removed),
// "Z" for a zero offset. The zero instant is "0001-01-01T00:00:00Z".
std::string FormatRFC3339(const Time& t);

}  // namespace tucano::model
