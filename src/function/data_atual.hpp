#pragma once
// The current date and time in the form the NF-e layout expects.
#include <string>

namespace tucano::function {

// The current instant in the process's local time zone, as "2006-01-02T15:04:05-03:00"
// (no fraction; a zero offset is written "+00:00").
std::string GetDataAtual();

}  // namespace tucano::function
