/*
 * Reads, writes and creates files through POSIX calls and turns each failure into an Error that
 * names the operation and the path. Reading is bounded by a size limit and accepts regular files
 * only; writing goes through a temporary file that replaces the target in one step. FileExists and
 * CriarPasta resolve names against the folder of the running executable, not the current
 * directory, by joining ExecutableDir and JoinClean. The other functions take their path from the
 * caller.
 */
#include "core/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/logx.hpp"
#include "core/normalize_path.hpp"

namespace tucano::core {
namespace {

// Creates every missing directory of `path` with `mode`; returns 0 or an errno value.
int MakeDirs(const std::string& path, mode_t mode) {
  // Parents are made first, by recursion: for "/a/b" it makes "/a" and then "/a/b". The recursion
  // stops at a path that exists or has no parent left to make.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  std::size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (int err = MakeDirs(path.substr(0, slash), mode); err != 0) return err;
  }
  // EEXIST is accepted because another process may create the directory after the stat above.
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return errno;
  return 0;
}

// Writes all of `data` to `fd`; returns 0 or an errno value.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take only part of the data, so the loop goes on with the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

Result<std::string> ReadRegularFile(const std::string& path, std::size_t cap) {
  // Non-blocking open: opening a FIFO for reading would otherwise wait for a writer.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Fail(Error::FromErrno("open", path, errno));
  struct stat st {};
  // The open descriptor is examined, not the path, so the file checked is the one read even if the
  // path is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    // errno is saved first, since close may change it.
    int err = errno;
    close(fd);
    return Fail(Error::FromErrno("fstat", path, err));
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    if (S_ISDIR(st.st_mode)) return Fail(Error::FromErrno("read", path, EISDIR));
    return Fail(Error(fmt::format("open({}): não é um arquivo regular", path)));
  }
  // Closes the descriptor, so the caller has to return at once. A cap of 1048576 is shown as "1
  // MiB", one of 1000 as "1000 bytes".
  auto tooBig = [&] {
    close(fd);
    std::string limit = cap % (1024 * 1024) == 0 ? fmt::format("{} MiB", cap / (1024 * 1024)) : fmt::format("{} bytes", cap);
    return Fail(Error(fmt::format("read({}): o arquivo excede o limite de {}", path, limit), EFBIG));
  };
  if (static_cast<std::uintmax_t>(st.st_size) > cap) return tooBig();
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      return Fail(Error::FromErrno("read", path, err));
    }
    if (n == 0) break;
    // The size may grow while the file is read (or be unknown, as in /proc): the cap holds anyway.
    if (out.size() + static_cast<std::size_t>(n) > cap) return tooBig();
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

Result<std::string> ReadFile(const std::string& path) { return ReadRegularFile(path, kMaxFileBytes); }

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  // The process id keeps names apart between processes and the counter between threads. The
  // temporary file lies beside the target because rename cannot cross file systems.
  static std::atomic<unsigned> counter{0};
  std::string tmp = fmt::format("{}.tmp-{}-{}", path, getpid(), counter.fetch_add(1));
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Fail(Error::FromErrno("open", tmp, errno));
  int err = WriteAll(fd, data);
  const char* op = "write";
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (err == 0 && fsync(fd) != 0) {
    err = errno;
    op = "fsync";
  }
  // Closes even after a failure, but keeps the first error as the one reported.
  if (close(fd) != 0 && err == 0) {
    err = errno;
    op = "close";
  }
  if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    op = "rename";
  }
  if (err != 0) {
    unlink(tmp.c_str());
    return Fail(Error::FromErrno(op, tmp, err));
  }
  return {};
}

Result<std::string> ExecutableDir() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts a long path silently and adds no terminator, so a completely filled buffer is
  // taken as a truncated path.
  if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) {
    int err = n < 0 ? errno : ENAMETOOLONG;
    return Fail(Error(fmt::format("Erro ao obter caminho do executável: {}\n",
                                  Error::FromErrno("readlink", "/proc/self/exe", err).Message()),
                      err));
  }
  std::string exe(buf.data(), static_cast<std::size_t>(n));
  std::size_t slash = exe.find_last_of('/');
  if (slash == std::string::npos) return std::string(".");
  if (slash == 0) return std::string("/");
  return exe.substr(0, slash);
}

// Works on the text alone, without resolving symbolic links. "/opt/app" with "../x/./y" gives
// "/opt/x/y". A ".." above the root is dropped, while a relative path keeps it: "a" with "../../b"
// gives "../b". An absolute name still lands under `base`, and a path that cancels out becomes
// ".".
std::string JoinClean(std::string_view base, std::string_view name) {
  std::string joined(base);
  if (!joined.empty() && !name.empty()) joined.push_back('/');
  joined.append(name);
  if (joined.empty()) return std::string();
  bool rooted = joined.front() == '/';
  std::vector<std::string_view> parts;
  // The parts are views into `joined`, which must stay unchanged until they are put together
  // again.
  std::string_view rest = joined;
  while (!rest.empty()) {
    std::size_t at = rest.find('/');
    std::string_view part = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  return out.empty() ? std::string(".") : out;
}

Result<FileLookup> FileExists(std::string_view name) {
  auto dir = ExecutableDir();
  if (!dir) return Fail(std::move(dir.error()));
  FileLookup found{.exists = false, .path = JoinClean(*dir, name)};
  struct stat st {};
  if (stat(found.path.c_str(), &st) == 0) {
    found.exists = true;
    return found;
  }
  // Only ENOENT means absent; a denied directory, for instance, is an error, since it leaves the
  // question open.
  if (errno == ENOENT) return found;
  return Fail(Error::FromErrno("stat", found.path, errno));
}

Result<void> CriarDiretorios(const std::string& path, mode_t mode) {
  if (path.empty()) return Fail(Error::FromErrno("mkdir", path, ENOENT));
  // The error names the full path asked for, even when a parent could not be made.
  if (int err = MakeDirs(path, mode); err != 0) return Fail(Error::FromErrno("mkdir", path, err));
  return {};
}

Result<std::string> CriarPasta(std::string_view name) {
  auto dir = ExecutableDir();
  if (!dir) return Fail(std::move(dir.error()));
  std::string path = JoinClean(*dir, name);
  if (int err = MakeDirs(path, 0755); err != 0) {
    Error cause = Error::FromErrno("mkdir", path, err);
    // The cause is copied, not moved, because the message argument reads it in the same call.
    return Fail(Error::WithCause(fmt::format("Erro Ao criar o diretório {}: {}", path, cause.Message()), cause));
  }
  return path;
}

Result<std::string> CriarArquivo(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return path;
  // Without O_TRUNC, a file that appears after the stat keeps its content.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    Error cause = Error::FromErrno("open", path, errno);
    return Fail(Error::WithCause(fmt::format("Erro Ao criar o arquivo {}: {}", path, cause.Message()), cause));
  }
  close(fd);
  return path;
}

Result<std::string> GetCertificado(std::string_view path) {
  std::string file = NormalizePath(path);
  // This first open only tells a file that cannot be opened from one that fails while being read,
  // each with its own message. ReadFile then opens it again.
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    Error e = Error::Wrap(Error::FromErrno("open", file, errno), "erro ao abrir o arquivo .pfx");
    logx::Outf("{}\n", e.Message());
    return Fail(std::move(e));
  }
  close(fd);
  auto bytes = ReadFile(file);
  if (!bytes) {
    Error e = Error::Wrap(std::move(bytes.error()), "erro ao ler o arquivo .pfx");
    logx::Outf("{}\n", e.Message());
    return Fail(std::move(e));
  }
  return bytes;
}

}  // namespace tucano::core
