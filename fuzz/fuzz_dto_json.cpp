// DTO-style JSON → infNFe XML. Texts ending in ".json" or ".txt" name files and are skipped.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "converter/json/conv_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.ends_with(".json") || text.ends_with(".txt")) return 0;
  auto xml = tucano::converter::json::ConvJson(text);
  (void)xml;
  return 0;
}
