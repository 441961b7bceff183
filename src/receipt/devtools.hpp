#pragma once
// A headless Chromium-family browser driven over the DevTools protocol on a pipe
// (--remote-debugging-pipe: commands on the browser's fd 3, replies on its fd 4, each
// message a JSON text followed by NUL), so no debugging port is ever listened on. The
// browser runs in its own process group with a fresh temporary profile; Kill() (and the
// destructor) ends the whole group, reaps it and removes the profile.
#include <chrono>
#include <map>
#include <memory>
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
  // ("tempo esgotado aguardando <method>").
  [[nodiscard]] Result<std::string> Call(std::string_view method, std::string_view params, std::string_view session,
                                         Clock::time_point deadline);

  bool Alive();
  void Kill();
  const std::string& ProfileDir() const { return profile_; }

 private:
  Browser() = default;
  Result<void> ReadMessages(Clock::time_point deadline, std::string_view waitingFor);

  int pid_ = -1;
  int toBrowser_ = -1;
  int fromBrowser_ = -1;
  std::string profile_;
  std::string buffer_;                   // bytes read after the last NUL
  std::map<long, Result<std::string>> replies_;  // by command id: result JSON or the error
  long nextId_ = 0;
};

}  // namespace tucano::receipt
