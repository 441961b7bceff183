#pragma once
// Test support: a private PostgreSQL 15 cluster for one test program. It listens on a Unix
// socket in its own short temporary directory only (no TCP port to clash), runs without fsync
// (throw-away data), starts on first use and stops at exit (SIGINT, a fast shutdown, to its own
// process id). As root, initdb and postgres run as the "postgres" user, which they require.
//
//   auto* pg = test::PostgresLocal::Get();
//   if (pg == nullptr) GTEST_SKIP() << test::PostgresLocal::kAusente;
//   const std::string conninfo = pg->NovoBanco();   // a fresh empty database
#include <fcntl.h>
#include <pwd.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "store/libpq.hpp"

namespace tucano::test {

class PostgresLocal {
 public:
  static constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
  static constexpr const char* kAusente =
      "PostgreSQL 15 não instalado (/usr/lib/postgresql/15/bin/initdb ausente): apt-get install postgresql-15";

  // The cluster of this test program, started on the first call; nullptr without the binaries.
  static PostgresLocal* Get() {
    static std::unique_ptr<PostgresLocal> unico = [] {
      if (::access((std::string(kBin) + "initdb").c_str(), X_OK) != 0) return std::unique_ptr<PostgresLocal>();
      return std::unique_ptr<PostgresLocal>(new PostgresLocal());
    }();
    return unico.get();
  }

  ~PostgresLocal() {
    Parar(servidor_, SIGINT);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PostgresLocal(const PostgresLocal&) = delete;
  PostgresLocal& operator=(const PostgresLocal&) = delete;

  std::string Conninfo(const std::string& banco = "postgres") const {
    return "host=" + dir_ + " port=5432 user=tucano dbname=" + banco + " connect_timeout=5";
  }
  const std::string& Dir() const { return dir_; }

  // Creates an empty database and answers its conninfo.
  std::string NovoBanco() {
    const std::string nome = "t" + std::to_string(++bancos_);
    auto c = store::pg::Conexao::Abrir(Conninfo());
    if (!c) throw std::runtime_error(c.error().Message());
    if (auto ok = (*c)->Exec("CREATE DATABASE " + nome); !ok) throw std::runtime_error(ok.error().Message());
    return Conninfo(nome);
  }

 private:
  PostgresLocal() {
    std::string modelo = "/tmp/pgt.XXXXXX";  // the socket's path must stay under 108 bytes
    if (::mkdtemp(modelo.data()) == nullptr) throw std::runtime_error("mkdtemp");
    dir_ = modelo;
    if (::geteuid() == 0) {
      const passwd* pw = ::getpwnam("postgres");
      if (pw == nullptr) throw std::runtime_error("usuário postgres ausente");
      uid_ = pw->pw_uid;
      gid_ = pw->pw_gid;
      if (::chown(dir_.c_str(), uid_, gid_) != 0) throw std::runtime_error("chown " + dir_);
    }
    const pid_t initdb = Iniciar({std::string(kBin) + "initdb", "-D", dir_ + "/data", "-U", "tucano", "--auth=trust",
                                  "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                                 dir_ + "/initdb.log");
    int st = 0;
    ::waitpid(initdb, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) throw std::runtime_error("initdb falhou: veja " + dir_ + "/initdb.log");
    servidor_ = Iniciar({std::string(kBin) + "postgres", "-D", dir_ + "/data", "-k", dir_, "-p", "5432", "-c",
                         "listen_addresses=", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
                         "full_page_writes=off", "-c", "max_connections=200"},
                        dir_ + "/server.log");
    for (int i = 0; i < 600; ++i) {
      if (store::pg::Conexao::Abrir(Conninfo())) return;
      if (::waitpid(servidor_, &st, WNOHANG) == servidor_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("postgres não iniciou: veja " + dir_ + "/server.log");
  }

  // Starts `argv` as the postgres user (when root), output to `log`; it gets SIGINT when this
  // process ends.
  pid_t Iniciar(const std::vector<std::string>& argv, const std::string& log) const {
    std::vector<char*> av;
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    const pid_t pai = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      const int nada = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0 || nada < 0) ::_exit(126);
      ::dup2(nada, 0);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)) ::_exit(126);
      ::prctl(PR_SET_PDEATHSIG, SIGINT);  // after setuid, which clears it
      if (::getppid() != pai) ::_exit(1);
      ::execv(av[0], av.data());
      ::_exit(127);
    }
    return pid;
  }

  static void Parar(pid_t pid, int sinal) {
    if (pid <= 0) return;
    ::kill(pid, sinal);
    int st = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid, &st, WNOHANG) == pid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &st, 0);
  }

  std::string dir_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t servidor_ = -1;
  int bancos_ = 0;
};

}  // namespace tucano::test
