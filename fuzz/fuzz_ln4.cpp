// LN4 text → infNFe XML: any text must give a document or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "converter/ln4/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto xml = tucano::converter::ln4::ConvLN4toXML(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)xml;
  return 0;
}
