// Form bodies: the first line is the Content-Type, the rest the body. Any input must give
// fields (possibly none), never a crash; every part's content lies inside the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "views/api/form_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto lf = input.find('\n');
  std::string_view type = lf == std::string_view::npos ? input : input.substr(0, lf);
  std::string_view body = lf == std::string_view::npos ? std::string_view() : input.substr(lf + 1);
  for (const auto& part : tucano::views::api::ParseMultipart(type, body)) {
    if (part.name.empty() || part.content.size() > body.size()) std::abort();
  }
  (void)tucano::views::api::ParseURLEncoded(body);
  return 0;
}
