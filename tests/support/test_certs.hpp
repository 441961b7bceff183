/*
 * The first call to TestCerts::Get creates a directory and runs the script that fills it; later
 * calls share that result, and tests take paths, file contents or the password from it. Executar
 * is a separate helper for running shell commands.
 */
#pragma once
// Test certificates, generated once per test process by tools/gen-test-certs.sh into a
// temporary directory that is removed when the process ends.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace tucano::testing {

// A file that cannot be read gives an empty string, not an error.
inline std::string LerArquivo(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class TestCerts {
 public:
  // Initialisation of the local static is thread-safe, and if the constructor throws, the next
  // call tries again.
  static const TestCerts& Get() {
    static TestCerts certs;
    return certs;
  }
  const std::filesystem::path& Dir() const { return dir_; }
  std::filesystem::path Path(const std::string& name) const { return dir_ / name; }
  std::string Bytes(const std::string& name) const { return LerArquivo(dir_ / name); }
  const std::string& Senha() const { return senha_; }

  TestCerts(const TestCerts&) = delete;
  TestCerts& operator=(const TestCerts&) = delete;
  ~TestCerts() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  TestCerts() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tucano-certs-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so tmpl must be a writable string.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = tmpl;
    const std::string cmd = std::string(TUCANO_SOURCE_DIR) + "/tools/gen-test-certs.sh " + dir_.string();
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("gen-test-certs.sh falhou");
    // Kept exactly as read, so a trailing newline in the file would become part of the password.
    senha_ = LerArquivo(dir_ / "senha");
  }
  std::filesystem::path dir_;
  std::string senha_;
};

// Runs a shell command and returns (exit status, standard output).
struct Saida {
  int Status;
  std::string Texto;
};
inline Saida Executar(const std::string& cmd) {
  Saida s{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return s;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.Texto.append(buf, n);
  const int st = pclose(p);
  // A command killed by a signal gives -1, the same as a failed popen.
  s.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return s;
}

}  // namespace tucano::testing
