/*
 * Serves one fixed HTML page, plus extra resources found by exact path, over HTTP on the loopback
 * address. Start opens the socket and a stop pipe before it launches the thread, which runs Loop
 * and answers one connection at a time through Serve. The page and the resources are set before
 * the thread starts and only read afterwards, so they need no lock. The destructor wakes the
 * thread through the pipe and joins it before closing the descriptors.
 */
#include "receipt/page_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

namespace tucano::receipt {

namespace {

constexpr int kReadTimeoutMs = 5000;
constexpr std::size_t kMaxRequest = 64 * 1024;

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE, which by
    // default ends the process. send may take only part of the data, hence the loop.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

struct PageServer::Impl {
  int listenFd = -1;
  int stopPipe[2] = {-1, -1};
  int port = 0;
  std::string html;
  std::map<std::string, PageResource> extra;
  std::thread thread;

  void Serve(int fd) const {
    std::string req;
    char buf[4096];
    // Reads up to the blank line that ends the headers; a request body is not awaited. The last
    // read may pass the limit by less than one buffer.
    while (req.find("\r\n\r\n") == std::string::npos && req.size() < kMaxRequest) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kReadTimeoutMs) <= 0) return;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      req.append(buf, static_cast<std::size_t>(n));
    }
    // The path lies between the first two spaces: "GET /a.png HTTP/1.1" gives "/a.png". Without
    // both spaces it is "/".
    std::size_t sp1 = req.find(' ');
    std::size_t sp2 = sp1 == std::string::npos ? std::string::npos : req.find(' ', sp1 + 1);
    std::string path = sp2 == std::string::npos ? "/" : req.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string type = "text/html; charset=utf-8";
    const std::string* body = &html;
    // A path not in `extra` gets the main page, also with status 200. A query string counts as
    // part of the path.
    if (auto it = extra.find(path); it != extra.end()) {
      type = it->second.contentType;
      body = &it->second.body;
    }
    WriteAll(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\n"
                             "Connection: close\r\n\r\n",
                             type, body->size()));
    // HEAD gets the same headers, with the full length, but no body.
    if (req.rfind("HEAD ", 0) != 0) WriteAll(fd, *body);
  }

  void Loop() {
    for (;;) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Tested before accept, so a stop request wins over a waiting connection.
      if (fds[1].revents != 0) return;
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Serve(fd);
      ::shutdown(fd, SHUT_WR);
      ::close(fd);
    }
  }
};

Result<std::unique_ptr<PageServer>> PageServer::Start(std::string html, std::map<std::string, PageResource> extra) {
  auto impl = std::make_unique<Impl>();
  impl->html = std::move(html);
  impl->extra = std::move(extra);
  impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listenFd < 0) return std::unexpected(Error::FromErrno("socket", "127.0.0.1", errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reads back.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(impl->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(impl->listenFd, 16) != 0 ||
      ::getsockname(impl->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(impl->listenFd);
    return std::unexpected(Error::FromErrno("bind", "127.0.0.1", err));
  }
  impl->port = ntohs(addr.sin_port);
  if (::pipe2(impl->stopPipe, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(impl->listenFd);
    return std::unexpected(Error::FromErrno("pipe", "", err));
  }
  // The Impl stays at the same heap address when its unique_ptr is moved below, so the thread's
  // pointer remains valid.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->Loop(); });
  return std::unique_ptr<PageServer>(new PageServer(std::move(impl)));
}

PageServer::PageServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PageServer::~PageServer() {
  char c = 0;
  (void)!::write(impl_->stopPipe[1], &c, 1);
  // The join must come before the closes and before Impl is destroyed, as Loop uses both.
  if (impl_->thread.joinable()) impl_->thread.join();
  ::close(impl_->stopPipe[0]);
  ::close(impl_->stopPipe[1]);
  ::close(impl_->listenFd);
}

int PageServer::Port() const { return impl_->port; }

std::string PageServer::Url() const { return fmt::format("http://127.0.0.1:{}/", impl_->port); }

}  // namespace tucano::receipt
