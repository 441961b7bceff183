#pragma once
// Test support: the local mail doubles of tests/support/email_local.py (Debian's aiosmtpd) as a
// child process: an SMTP server with STARTTLS and AUTH, an HTTPS token endpoint (both with the
// test CA's server certificate) and a port that accepts and never answers. Each event (login,
// message, token request) is read back as JSON. Stopped by the destructor.
//
//   tucano::test::EmailLocal mail({{"user", "u"}, {"password", "p"}});
//   ... send to 127.0.0.1:mail.SMTPPort() ...
//   auto msgs = mail.Eventos("message");
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/server.hpp"
#include "support/test_certs.hpp"

extern char** environ;

namespace tucano::test {

class EmailLocal {
 public:
  using Json = nlohmann::json;

  // `cfg`: the members described in email_local.py; "events", and "cert" and "key" unless the
  // member "tls" is false, are filled here.
  explicit EmailLocal(Json cfg = Json::object()) {
    const auto& certs = tucano::testing::TestCerts::Get();
    if (cfg.value("tls", true)) {
      cfg["cert"] = certs.Path("server.pem").string();
      cfg["key"] = certs.Path("server.key").string();
    }
    eventos_ = dir_.Path() / "events.jsonl";
    cfg["events"] = eventos_.string();
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string py = "/usr/bin/python3", script = std::string(TUCANO_SOURCE_DIR) + "/tests/support/email_local.py",
                arg = cfg.dump();
    char* argv[] = {py.data(), script.data(), arg.data(), nullptr};
    const int rc = posix_spawn(&pid_, py.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error("posix_spawn python3");
    }
    std::string linha;
    pollfd p{out[0], POLLIN, 0};
    while (linha.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
      char buf[256];
      const ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      linha.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    if (linha.find('\n') == std::string::npos) {
      Parar();
      throw std::runtime_error("email_local.py não iniciou");
    }
    const Json portas = Json::parse(linha);
    smtp_ = portas["smtp"];
    token_ = portas["token"];
    stall_ = portas["stall"];
  }
  ~EmailLocal() { Parar(); }
  EmailLocal(const EmailLocal&) = delete;
  EmailLocal& operator=(const EmailLocal&) = delete;

  int SMTPPort() const { return smtp_; }
  int TokenPort() const { return token_; }
  int StallPort() const { return stall_; }

  // Every event recorded so far, or only those whose "event" is `tipo`.
  std::vector<Json> Eventos(const std::string& tipo = "") const {
    std::vector<Json> out;
    std::istringstream in(Slurp(eventos_));
    for (std::string l; std::getline(in, l);) {
      if (l.empty()) continue;
      Json e = Json::parse(l);
      if (tipo.empty() || e["event"] == tipo) out.push_back(std::move(e));
    }
    return out;
  }

 private:
  void Parar() {
    if (stdin_ >= 0) close(stdin_);
    stdin_ = -1;
    if (pid_ <= 0) return;
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  TempDir dir_;
  fs::path eventos_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int smtp_ = 0, token_ = 0, stall_ = 0;
};

// Environment variables set for a test and restored (or removed) by the destructor.
class Ambiente {
 public:
  Ambiente() = default;
  Ambiente(const Ambiente&) = delete;
  Ambiente& operator=(const Ambiente&) = delete;
  void Set(const std::string& nome, const std::string& valor) {
    Guardar(nome);
    setenv(nome.c_str(), valor.c_str(), 1);
  }
  void Unset(const std::string& nome) {
    Guardar(nome);
    unsetenv(nome.c_str());
  }
  ~Ambiente() {
    for (const auto& [n, v] : salvos_) {
      if (v) setenv(n.c_str(), v->c_str(), 1);
      else unsetenv(n.c_str());
    }
  }

 private:
  void Guardar(const std::string& nome) {
    if (salvos_.contains(nome)) return;
    const char* v = std::getenv(nome.c_str());
    salvos_[nome] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> salvos_;
};

// What Python's email package reads in a message (tests/support/ler_email.py): "from", "to",
// "subject", "defects", "body", "attachments" [{"filename", "content_type", "content" (base64)}].
inline nlohmann::json LerEmail(const std::string& mensagem) {
  TempDir dir;
  const fs::path arquivo = dir.Path() / "mensagem.eml";
  WriteText(arquivo, mensagem);
  const Finished r = Shell("/usr/bin/python3 " + std::string(TUCANO_SOURCE_DIR) + "/tests/support/ler_email.py " +
                           arquivo.string());
  if (r.code != 0) throw std::runtime_error("ler_email.py falhou");
  return nlohmann::json::parse(r.out);
}

}  // namespace tucano::test
