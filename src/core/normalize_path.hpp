#pragma once
// Windows drive and WSL network paths in their Linux form, so that paths written
// on Windows keep working when the service runs under Linux or WSL.
#include <string>
#include <string_view>

namespace tucano::core {

// "C:\certs\a.pfx" → "/mnt/c/certs/a.pfx" (any path whose second character is ':');
// "\\wsl.localhost\Ubuntu\home\u\a.pfx" and "\\wsl$\Ubuntu\home\u\a.pfx" → "/home/u/a.pfx";
// every other path (also the empty one) unchanged.
std::string NormalizePath(std::string_view path);

}  // namespace tucano::core
