// LN4-style JSON → LN4 text → infNFe XML.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "converter/json/ln4_style.hpp"
#include "converter/ln4/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tucano::converter::json::IsLN4StyleJSON(bytes);
  // The detector's answer does not gate this call, so the converter also gets texts it would turn
  // down; only a successful conversion reaches the LN4 reader.
  auto text = tucano::converter::json::LN4StyleJSONToText(bytes);
  if (text) {
    auto xml = tucano::converter::ln4::ConvLN4toXML(*text);
    (void)xml;
  }
  return 0;
}
