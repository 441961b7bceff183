#include "config/criar_config.hpp"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "config/config_json.hpp"
#include "core/logx.hpp"
#include "core/files.hpp"

namespace tucano::config {
namespace {

template <typename Section>
void MergeSection(Section& stored, const Section& given, std::span<const Field<Section>> fields) {
  for (const auto& f : fields) {
    if (!(given.*(f.value)).empty()) stored.*(f.value) = given.*(f.value);
  }
}

// Serialises the read-merge-write of every caller in this process.
std::mutex& FileMutex() {
  static std::mutex m;
  return m;
}

// The configuration stored at `path`; empty when the file does not exist, is blank, or does not
// decode (then it is moved aside so that nothing a person wrote is lost). Any other read failure
// is an error: a file that exists but cannot be read is never replaced by one that lacks its
// content. A missing file is not created empty first: the atomic write creates it whole, so no
// reader ever sees it empty.
Result<ConfigNfce> ReadStored(const std::string& path) {
  auto text = core::ReadFile(path);
  if (!text) {
    if (text.error().Code() == ENOENT) return ConfigNfce{};
    return Fail(Error::Wrap(std::move(text.error()), "erro ao ler a configuração gravada"));
  }
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) return ConfigNfce{};
  auto stored = DecodeConfig(*text);
  if (stored) return stored;
  std::string aside = fmt::format("{}.invalid-{}", path, std::time(nullptr));
  if (std::rename(path.c_str(), aside.c_str()) == 0) {
    logx::Printf("Arquivo de configuração inválido preservado em {}: {}", aside, stored.error().Message());
  }
  return ConfigNfce{};
}

}  // namespace

ConfigNfce MergeConfig(ConfigNfce stored, const ConfigNfce& given) {
  MergeSection(stored.NFE, given.NFE, NFEFields());
  MergeSection(stored.EMAIL, given.EMAIL, EmailFields());
  return stored;
}

Result<std::string> CriarConfig(const ConfigNfce& cfg) {
  std::lock_guard lock(FileMutex());
  if (auto dir = core::CriarPasta("servidores"); !dir) return Fail(std::move(dir.error()));
  auto dir = core::CriarPasta("config");
  if (!dir) return Fail(std::move(dir.error()));
  std::string path = core::JoinClean(*dir, "config.json");
  auto stored = ReadStored(path);
  if (!stored) return Fail(std::move(stored.error()));
  std::string data = EncodeConfig(MergeConfig(std::move(*stored), cfg), Layout::Indented);
  if (auto w = core::WriteFileAtomic(path, data, 0600); !w) return Fail(std::move(w.error()));
  return data;
}

Result<bool> TrocarRefreshToken(const std::string& antigo, const std::string& novo) {
  std::lock_guard lock(FileMutex());
  auto found = core::FileExists("config/config.json");
  if (!found) return Fail(std::move(found.error()));
  if (!found->exists || antigo.empty()) return false;
  auto text = core::ReadFile(found->path);
  if (!text) return Fail(Error::Wrap(std::move(text.error()), "erro ao ler a configuração gravada"));
  auto stored = DecodeConfig(*text);
  if (!stored || stored->EMAIL.RefreshToken != antigo) return false;
  stored->EMAIL.RefreshToken = novo;
  if (auto w = core::WriteFileAtomic(found->path, EncodeConfig(*stored, Layout::Indented), 0600); !w) {
    return Fail(std::move(w.error()));
  }
  return true;
}

}  // namespace tucano::config
