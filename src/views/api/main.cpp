// tucano: the NFC-e issuing service. Flags: -port (default 8082), -listen (default: every interface), -config
// (default config/config.json, beside the executable) and the server's limits (flags.hpp).
#include <cstdio>
#include <string>
#include <vector>

#include "views/api/flags.hpp"
#include "views/api/serve.hpp"

// LeakSanitizer in the sanitizer build: fontconfig keeps the parts of its patterns behind offsets
// rather than pointers, so the receipt's font configuration, which lives as long as the process,
// looks unreachable to the leak checker at exit. Allocations made inside libfontconfig are not
// reported; a leak anywhere else still is. (In the normal build this function is never called.)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

int main(int argc, char** argv) {
  using namespace tucano::views::api;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string program = argc > 0 ? argv[0] : "tucano";
  auto flags = ParseFlags(args);
  if (!flags) {
    std::fprintf(stderr, "%s\n%s", flags.error().Message().c_str(), Usage(program).c_str());
    return 2;
  }
  if (flags->help) {
    std::fprintf(stderr, "%s", Usage(program).c_str());
    return 0;
  }
  return Serve(*flags);
}
