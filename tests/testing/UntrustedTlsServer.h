#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace vesperline::testing {

// An HTTPS server on 127.0.0.1 whose certificate is self-signed and made on the spot:
// nobody vouches for it, so a verifying client must refuse it. It answers every GET of
// "/" and any other path with a small text body.
class UntrustedTlsServer {
 public:
  UntrustedTlsServer();
  ~UntrustedTlsServer();
  UntrustedTlsServer(const UntrustedTlsServer&) = delete;
  UntrustedTlsServer& operator=(const UntrustedTlsServer&) = delete;
  // "https://127.0.0.1:<port>"
  std::string baseUrl() const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace vesperline::testing
