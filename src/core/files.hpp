#pragma once
// Whole-file reads and atomic writes, and the files and directories that live
// beside the running executable (configuration, "servidores", storage folders).
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/error.hpp"

namespace tucano::core {

// Files the service reads (configuration, certificates, notes, endpoint tables, pages) are
// at most this big.
inline constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

// The whole content of the regular file at `path`, at most `cap` bytes. Anything else is
// refused without reading or waiting on it (a FIFO does not block, a device is not drained):
// fails "open(<path>): <reason>", "read(<path>): <reason>", "read(<path>): Is a directory",
// "open(<path>): não é um arquivo regular" or "read(<path>): o arquivo excede o limite de 16 MiB".
[[nodiscard]] Result<std::string> ReadRegularFile(const std::string& path, std::size_t cap);
// ReadRegularFile with the cap kMaxFileBytes.
[[nodiscard]] Result<std::string> ReadFile(const std::string& path);

// Replaces the file with `data` atomically: a temporary file in the same directory,
// flushed to disk, then renamed over `path`; `mode` (reduced by the umask) applies to the new file.
// Fails with the system call and the path ("open(<tmp>): ...", "rename(<tmp>): ...").
[[nodiscard]] Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// The directory that holds the running executable.
// Fails "Erro ao obter caminho do executável: <reason>\n".
[[nodiscard]] Result<std::string> ExecutableDir();

// `base` joined with `name` and cleaned lexically ("." and ".." resolved, no doubled or
// trailing slash); a leading slash of `name` does not make it absolute: ("/x", "/etc/a") → "/x/etc/a".
std::string JoinClean(std::string_view base, std::string_view name);

struct FileLookup {
  bool exists = false;
  std::string path;  // the executable's directory joined with the name
};
// Looks for `name` beside the executable. A failure other than non-existence is an error
// (the executable's directory unknown: "Erro ao obter caminho do executável: <reason>\n").
[[nodiscard]] Result<FileLookup> FileExists(std::string_view name);

// Makes sure the directory `path` exists, creating it and its missing parents with `mode`
// (reduced by the umask). Fails "mkdir(<path>): <reason>" (also when a part is not a directory).
[[nodiscard]] Result<void> CriarDiretorios(const std::string& path, mode_t mode);

// Makes sure the directory `name` beside the executable exists (created with its parents,
// mode 0755) and returns its path. Fails "Erro Ao criar o diretório <path>: <reason>".
[[nodiscard]] Result<std::string> CriarPasta(std::string_view name);

// Creates `path` empty (mode 0666 before the umask) when it does not exist; an existing
// file is left untouched. Fails "Erro Ao criar o arquivo <path>: <reason>".
[[nodiscard]] Result<std::string> CriarArquivo(const std::string& path);

// The whole content of a PKCS#12 file named by `path` (Windows forms translated by NormalizePath).
// Fails "erro ao abrir o arquivo .pfx: <cause>" or "erro ao ler o arquivo .pfx: <cause>",
// printing the same text on standard output first.
[[nodiscard]] Result<std::string> GetCertificado(std::string_view path);

}  // namespace tucano::core
