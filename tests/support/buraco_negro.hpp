#pragma once
// A loopback listener that never answers, standing in for an authority that stopped answering.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tucano::testing {

// A loopback listener that never answers: it accepts connections and holds them, or never
// accepts at all; either way no TLS handshake completes.
class BuracoNegro {
 public:
  explicit BuracoNegro(bool aceitar) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, aceitar ? 64 : 0) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("BuracoNegro: bind");
    }
    porta_ = ntohs(a.sin_port);
    if (aceitar) {
      t_ = std::thread([this] {
        while (!parar_) {
          pollfd p{fd_, POLLIN, 0};
          if (::poll(&p, 1, 50) <= 0) continue;
          if (const int c = ::accept(fd_, nullptr, nullptr); c >= 0) aceitas_.push_back(c);
        }
      });
    }
  }
  ~BuracoNegro() {
    parar_ = true;
    if (t_.joinable()) t_.join();
    for (int c : aceitas_) ::close(c);
    ::close(fd_);
  }
  BuracoNegro(const BuracoNegro&) = delete;
  BuracoNegro& operator=(const BuracoNegro&) = delete;
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(porta_) + "/ws"; }

 private:
  int fd_ = -1, porta_ = 0;
  std::atomic<bool> parar_{false};
  std::thread t_;
  std::vector<int> aceitas_;
};

}  // namespace tucano::testing
