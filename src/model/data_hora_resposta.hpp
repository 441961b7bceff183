#pragma once
// The timestamps of the authority's answers as they come: RFC 3339, or without a UTC offset
// (some authorities answer so). Nothing is assumed about a missing offset: the time is kept
// with the mark kSemFuso and written back exactly as it was read.
#include <cstdint>
#include <string_view>

#include "core/error.hpp"
#include "model/time.hpp"

namespace tucano::model {

// Time::Offset of a time read without one (24 h: no real offset has it); Unix then counts the
// local time as if it were UTC, and FormatRFC3339 writes no offset.
inline constexpr std::int32_t kSemFuso = 24 * 60;

// "2006-01-02T15:04:05[.999999999](Z|±hh:mm)" as ParseRFC3339, or the same without the
// offset (Offset kSemFuso). Fails as ParseRFC3339.
[[nodiscard]] Result<Time> ParseDataHoraResposta(std::string_view text);

}  // namespace tucano::model
