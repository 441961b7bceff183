#pragma once
// Text edits for building test inputs from a fixture.
#include <string>

#include <gtest/gtest.h>

namespace tucano::testing {

// s with the first occurrence of `de` replaced by `para`; a test expectation fails (naming `de`)
// when s does not hold it, so a fixture that changed cannot make a case pass unnoticed.
inline std::string Trocar(std::string s, const std::string& de, const std::string& para) {
  const auto at = s.find(de);
  EXPECT_NE(at, std::string::npos) << de;
  if (at != std::string::npos) s.replace(at, de.size(), para);
  return s;
}

}  // namespace tucano::testing
