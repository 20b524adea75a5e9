/*
 * Two loopback HTTP servers for tests, each serving from a thread of its own that the destructor
 * joins. The first wraps every registered handler so that a copy of the request goes into a list
 * shared under a mutex before the handler answers. The second works on bare sockets: it takes one
 * connection, reads up to the end of the headers and sends its bytes unparsed. A helper that binds
 * a socket to a free port serves both the second server and the search for an unused port.
 */
#include "testing/FakeServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace vesperline::testing {

namespace {

int bindLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reads back for the caller.
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    throw std::runtime_error("bind() failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

FakeServer::Handler FakeServer::recording(Handler handler) {
  return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
    SeenRequest s;
    s.method = req.method;
    s.path = req.path;
    s.target = req.target;
    s.body = req.body;
    for (const auto& [k, v] : req.headers) s.headers.emplace(k, v);
    {
      // The lock covers the append alone: a handler that stalls holds up neither requests() nor
      // other handlers.
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(std::move(s));
    }
    handler(req, res);
  };
}

void FakeServer::get(const std::string& pattern, Handler handler) { server_.Get(pattern, recording(std::move(handler))); }

void FakeServer::post(const std::string& pattern, Handler handler) {
  server_.Post(pattern, recording(std::move(handler)));
}

FakeServer::~FakeServer() {
  // Set before stop(), so that a handler waiting in stall() returns within about 5 ms and the join
  // need not sit out its full time.
  stopping_ = true;
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

void FakeServer::start() {
  // Binding on the caller's thread makes the port known, and a failure throwable, before the
  // listening thread exists.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake server could not bind 127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string FakeServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<SeenRequest> FakeServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

void FakeServer::stall(int ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

RawReplyServer::RawReplyServer(std::string reply) : reply_(std::move(reply)) {
  listenFd_ = bindLoopback(port_);
  ::listen(listenFd_, 1);
  thread_ = std::thread([this] {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;
    const int conn = ::accept(listenFd_, nullptr, nullptr);
    if (conn < 0) return;
    std::string request;
    char buf[4096];
    // Ends at the blank line after the headers; a body still to come is not waited for.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd q{conn, POLLIN, 0};
      if (::poll(&q, 1, 5000) <= 0) break;
      const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::size_t sent = 0;
    while (sent < reply_.size()) {
      // send may take only part of the reply, hence the offset; MSG_NOSIGNAL turns a client that
      // has gone into an error instead of a SIGPIPE.
      const ssize_t n = ::send(conn, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(conn, SHUT_WR);
    ::close(conn);
  });
}

RawReplyServer::~RawReplyServer() {
  ::shutdown(listenFd_, SHUT_RDWR);  // wakes the thread when nobody came
  // Joined before the close, so the thread never uses a descriptor number that has been given out
  // again.
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
}

std::string RawReplyServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

int unusedLoopbackPort() {
  int port = 0;
  const int fd = bindLoopback(port);
  ::close(fd);
  return port;
}

}  // namespace vesperline::testing
