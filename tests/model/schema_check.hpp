#pragma once
// Validates an XML text against one of the official schemas in tests/data/schemas with
// xmllint; returns xmllint's output ("<file> validates" on success).
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tucano::testing {

inline std::string ValidateWithSchema(const std::string& xml, const std::string& schema) {
  const auto file = std::filesystem::temp_directory_path() / ("tucano-schema-" + std::to_string(::getpid()) + ".xml");
  std::ofstream(file) << xml;
  const std::string cmd = "xmllint --noout --schema " TUCANO_SOURCE_DIR "/tests/data/schemas/" + schema + " " +
                          file.string() + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    ::pclose(p);
  }
  std::filesystem::remove(file);
  const std::string prefix = file.string() + " ";
  if (out.starts_with(prefix)) out.erase(0, prefix.size());
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline std::string ReadTestData(const std::string& name) {
  std::ifstream in(TUCANO_SOURCE_DIR "/tests/data/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tucano::testing
