#pragma once
// A headless Chromium-family browser driven over the DevTools protocol on a pipe
// (--remote-debugging-pipe: commands on the browser's fd 3, replies on its fd 4, each
// message a JSON text followed by NUL; here each is one end of a local socket pair), so no
// debugging port is ever listened on. The
// browser runs in its own process group with a fresh temporary profile; the destructor ends
// the whole group, reaps it and removes the profile. Several threads may send commands on one
// browser at once: each waits for its own reply while whichever of them is free reads the pipe
// for all.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tucano::receipt {

using Clock = std::chrono::steady_clock;

// Runs `argv` (argv[0] the executable) in its own process group with standard output and
// error discarded, and waits for it until `deadline` (the group is killed when it passes).
// Returns the exit status (-1 when it did not exit normally or was killed).
[[nodiscard]] int RunProbe(const std::vector<std::string>& argv, Clock::time_point deadline);

class Browser {
 public:
  // Starts `executable` headless with the print switches, a temporary profile under $TMPDIR
  // (or /tmp; the browser's own TMPDIR is inside it) and the DevTools pipe.
  [[nodiscard]] static Result<std::unique_ptr<Browser>> Launch(const std::string& executable);
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Sends a command (params as JSON text, on a session when `session` is not empty) and
  // returns its "result" as JSON text; events that arrive meanwhile are dropped. Fails with
  // the browser's error message, when the pipe closes, or when `deadline` passes
  // ("tempo esgotado aguardando <method>"). Safe to call from several threads at once.
  [[nodiscard]] Result<std::string> Call(std::string_view method, std::string_view params, std::string_view session,
                                         Clock::time_point deadline);

  // False once the browser's process has ended (or its DevTools pipe has closed).
  bool Alive();

 private:
  Browser() = default;
  void Kill();
  // Reads what the pipe holds (waiting until `deadline`) and files the replies; called by one
  // thread at a time, without mu_.
  void ReadMessages(Clock::time_point deadline);

  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  std::string profile_;
  std::string buffer_;  // bytes read after the last NUL (touched only by the reading thread)

  std::mutex write_;  // one message written at a time
  std::mutex mu_;     // everything below
  std::condition_variable cv_;
  int pid_ = -1;
  bool reading_ = false;  // some caller is reading the pipe for everyone
  std::string closed_;    // why the connection ended; empty while it is open
  std::map<long, Result<std::string>> replies_;  // by command id: result JSON or the error
  std::set<long> abandoned_;  // commands whose caller gave up waiting: their replies are dropped
  long nextId_ = 0;
};

}  // namespace tucano::receipt
