#pragma once
// Test support: a private CUPS scheduler for printing tests. It runs as its own cupsd with a
// configuration directory of its own, listens only on a domain socket inside it, and has one raw
// queue whose backend appends every job to a file. CUPS_SERVER points the clients ("lp",
// "lpadmin", and the service's own children) at it while the object lives; the destructor stops
// the scheduler by its process id and removes the directory. Needs root (cupsd runs its
// backends as the user lp).
//
//   tucano::test::CupsPrivado cups;
//   ASSERT_TRUE(cups.Pronto()) << cups.Erro();
//   ... lp -d cups.Fila() file ...
//   std::string job = cups.EsperarTrabalho(1);
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/server.hpp"

namespace tucano::test {

class CupsPrivado {
 public:
  explicit CupsPrivado(std::string fila = "recibo") : fila_(std::move(fila)) {
    if (::geteuid() != 0) {
      erro_ = "cupsd privado precisa de root";
      return;
    }
    const passwd* lp = ::getpwnam("lp");
    const group* grupo = ::getgrnam("lp");
    if (lp == nullptr || grupo == nullptr || !fs::exists("/usr/sbin/cupsd") || !fs::exists("/usr/lib/cups")) {
      erro_ = "cups não instalado (usuário lp, /usr/sbin/cupsd, /usr/lib/cups)";
      return;
    }
    fs::permissions(dir_.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const fs::path d = dir_.Path();
    for (const char* sub : {"run", "spool", "cache", "state", "log", "out", "tmp", "bin/backend"})
      fs::create_directories(d / sub);
    // ServerBin: the system's filters and helpers, but only our capture backend.
    for (const auto& e : fs::directory_iterator("/usr/lib/cups"))
      if (e.path().filename() != "backend") fs::create_symlink(e.path(), d / "bin" / e.path().filename());
    WriteText(d / "bin/backend/captura",
              "#!/bin/sh\n"
              "if [ $# -eq 0 ]; then echo 'file captura \"Unknown\" \"Captura em arquivo\"'; exit 0; fi\n"
              "out=\"${DEVICE_URI#captura:}\"\n"
              "if [ -n \"$6\" ]; then cat \"$6\" >> \"$out\"; else cat >> \"$out\"; fi\n");
    fs::permissions(d / "bin/backend/captura", fs::perms::owner_all | fs::perms::group_read |
                                                   fs::perms::group_exec | fs::perms::others_read |
                                                   fs::perms::others_exec);
    const std::string s = d.string();
    WriteText(d / "cupsd.conf", "Listen " + s + "/run/cups.sock\nErrorLog " + s + "/log/error_log\nAccessLog " + s +
                                    "/log/access_log\nPageLog " + s + "/log/page_log\nLogLevel warn\n"
                                    "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                                    "<Location /admin>\nOrder allow,deny\nAllow all\n</Location>\n");
    WriteText(d / "cups-files.conf", "ServerRoot " + s + "\nRequestRoot " + s + "/spool\nCacheDir " + s +
                                         "/cache\nStateDir " + s + "/state\nTempDir " + s + "/tmp\nServerBin " + s +
                                         "/bin\nDataDir /usr/share/cups\nUser lp\nGroup lp\nSystemGroup root\n");
    for (const char* sub : {"run", "spool", "cache", "state", "log", "out", "tmp"}) {
      if (::chown((d / sub).c_str(), lp->pw_uid, grupo->gr_gid) != 0) {
        erro_ = std::string("chown falhou: ") + sub;
        return;
      }
    }
    pid_ = Spawn("/usr/sbin/cupsd", {"-f", "-c", s + "/cupsd.conf", "-s", s + "/cups-files.conf"}, d,
                 d / "cupsd.stdout", d / "cupsd.stderr");
    if (const char* antes = std::getenv("CUPS_SERVER")) anterior_ = antes;
    ::setenv("CUPS_SERVER", Socket().c_str(), 1);
    // The socket answers once the scheduler is up; then the queue is added.
    for (int i = 0; i < 100 && !fs::exists(Socket()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Finished add;
    for (int i = 0; i < 50; ++i) {
      add = Shell("lpadmin -p " + fila_ + " -E -v captura:" + Saida().string() + " -m raw 2>&1");
      if (add.code == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (add.code != 0) erro_ = "lpadmin falhou: " + add.out + Slurp(d / "log/error_log");
  }
  ~CupsPrivado() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) != pid_; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
    if (anterior_) ::setenv("CUPS_SERVER", anterior_->c_str(), 1);
    else ::unsetenv("CUPS_SERVER");
  }
  CupsPrivado(const CupsPrivado&) = delete;
  CupsPrivado& operator=(const CupsPrivado&) = delete;

  bool Pronto() const { return erro_.empty(); }
  const std::string& Erro() const { return erro_; }
  const std::string& Fila() const { return fila_; }
  std::string Socket() const { return (dir_.Path() / "run/cups.sock").string(); }
  // The file the queue's backend appends every job to.
  fs::path Saida() const { return dir_.Path() / "out" / (fila_ + ".prn"); }

  // The jobs' bytes once `trabalhos` jobs have completed (up to 30 s); what arrived so far
  // when they have not.
  std::string EsperarTrabalho(int trabalhos) const {
    for (int i = 0; i < 300; ++i) {
      Finished f = Shell("lpstat -W completed -o " + fila_ + " 2>/dev/null | wc -l");
      if (std::atoi(f.out.c_str()) >= trabalhos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return Slurp(Saida());
  }

 private:
  std::string fila_;
  TempDir dir_;
  pid_t pid_ = -1;
  std::string erro_;
  std::optional<std::string> anterior_;
};

}  // namespace tucano::test
