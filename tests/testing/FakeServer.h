#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesperline::testing {

// One request as the fake server saw it.
struct SeenRequest {
  std::string method;
  std::string path;
  std::string target;  // path and raw query, exactly as sent
  std::string body;
  std::multimap<std::string, std::string, httplib::detail::ci> headers;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A fake HTTP service on 127.0.0.1 and an ephemeral port. Register handlers with get()
// and post() (they record every request before answering) before start(); the server
// stops when the object goes.
class FakeServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeServer() = default;
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);
  void start();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string baseUrl() const;
  // Every request handled so far, in order.
  std::vector<SeenRequest> requests() const;
  // True once the server is shutting down; handlers that stall poll it.
  bool stopping() const { return stopping_; }
  // Blocks a handler for up to `ms` milliseconds or until the server stops.
  void stall(int ms) const;

 private:
  Handler recording(Handler handler);

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
};

// A one-shot server on 127.0.0.1 that reads one request and answers with the given
// bytes exactly as they stand, for replies no HTTP library writes (a status line with a
// reason phrase of its own, or none).
class RawReplyServer {
 public:
  explicit RawReplyServer(std::string reply);
  ~RawReplyServer();
  RawReplyServer(const RawReplyServer&) = delete;
  RawReplyServer& operator=(const RawReplyServer&) = delete;
  std::string baseUrl() const;

 private:
  int listenFd_ = -1;
  int port_ = 0;
  std::string reply_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound and closed again).
int unusedLoopbackPort();

}  // namespace vesperline::testing
