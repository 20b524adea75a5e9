#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The one HTTP client of the system: GET with ordered query parameters and POST with a
// JSON or form body, over libcurl. TLS peers are always verified; plain http:// is
// accepted only for loopback hosts (the fake services of the tests), and redirects are
// followed (unless a request refuses them) only to addresses that pass the same test.
namespace vesperline::http {

using Parameters = std::vector<std::pair<std::string, std::string>>;

struct Request {
  enum class Method { GET, POST };
  enum class Redirects { FOLLOW, REFUSE };

  Method method = Method::GET;
  std::string url;     // scheme://host[:port]/path, without a query
  Parameters query;    // appended to the URL in this order, percent-encoded
  Parameters headers;  // extra request headers, in this order
  std::string body;    // sent with POST only
  // Limit for the whole exchange; none takes the client's.
  std::optional<std::chrono::milliseconds> timeout;
  // REFUSE: a redirect is the reply (its status and Location are not acted on), for a
  // service that must be asked once, where it was asked.
  Redirects redirects = Redirects::FOLLOW;

  static Request get(std::string url, Parameters query = {});
  // POST with `Content-Type: application/json` and the text as the UTF-8 body.
  static Request postJson(std::string url, std::string json);
  // POST with `Content-Type: application/x-www-form-urlencoded`.
  static Request postForm(std::string url, const Parameters& fields);
};

struct Response {
  int status = 0;
  // The reason phrase of the status line; the standard description of the code when
  // the line carries none (HTTP/2 never does).
  std::string reasonPhrase;
  std::string contentType;  // as the reply declares it; empty when it declares none
  std::string body;         // the bytes as they arrived

  bool isSuccess() const { return status >= 200 && status <= 299; }
  // The body decoded from its declared charset to UTF-8 (UTF-8 when none), for a caller
  // that reads it: a status alone never needs a body that decodes. Throws HttpError
  // (Decode) for a charset this program cannot read or bytes that are not text in it.
  std::string text() const;
};

// An exchange that did not produce a reply: an address or request the policy refuses
// (REFUSED_ADDRESS, also for a malformed header, a time limit that is not positive or a
// redirect it will not follow; not REFUSED, which <arpa/nameser.h> defines as a macro), no
// connection, a TLS failure, a time-out, an oversized or undecodable body. Messages
// name the method, scheme, host and path, never the query or the body.
class HttpError : public std::runtime_error {
 public:
  enum class Kind { REFUSED_ADDRESS, CONNECT, TLS, TIMEOUT, TRANSFER, DECODE };
  HttpError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Sends requests. Implementations are safe to share between threads.
class Client {
 public:
  virtual ~Client() = default;
  // Blocks until the reply is read in full. Any status code is a reply; only a failed
  // exchange throws HttpError.
  virtual Response send(const Request& request) const = 0;
};

struct ClientOptions {
  // Limit for a whole exchange unless the request names its own.
  std::chrono::milliseconds timeout{120'000};
  std::chrono::milliseconds connectTimeout{30'000};
  std::size_t maxBodyBytes = 64u << 20;
  int maxRedirects = 5;
};

// A client over libcurl.
std::shared_ptr<const Client> makeClient(ClientOptions options = {});

// The standard description of a status code ("Service Unavailable"); "Unknown" for a
// code without one.
std::string standardReason(int status);

// RFC 3986 percent-encoding: letters, digits and "-._~" stay, every other byte is %XX.
std::string percentEncode(std::string_view s);
// "a=1&b=2" with both sides percent-encoded.
std::string queryString(const Parameters& parameters);
// application/x-www-form-urlencoded: like percentEncode, but a blank becomes "+".
std::string formEncode(const Parameters& fields);

// localhost, 127.0.0.0/8 and ::1 (with or without brackets).
bool isLoopbackHost(std::string_view host);
// Throws HttpError (Refused) unless the URL is https://, or http:// to a loopback host.
void requireAllowedUrl(const std::string& url);

// The charset parameter of a Content-Type value, lower-cased; empty when none.
std::string charsetOf(std::string_view contentType);
// Decodes a body in the given charset (utf-8 when empty) to UTF-8. Knows UTF-8,
// US-ASCII, ISO-8859-1, windows-1252 and UTF-16 (LE, BE, or by byte-order mark);
// another charset, or a body declared UTF-8 that is not, throws HttpError (Decode).
std::string decodeBody(std::string_view bytes, std::string_view charset);

}  // namespace vesperline::http
