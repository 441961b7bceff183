// Input detection and normalisation of any posted body. Texts ending in ".ln4", ".json" or
// ".xml" name files and are skipped.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "parser/get_xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.ends_with(".ln4") || text.ends_with(".json") || text.ends_with(".xml")) return 0;
  auto xml = tucano::parser::GetXML(text);
  (void)xml;
  return 0;
}
