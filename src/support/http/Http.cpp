/*
 * Runs blocking HTTP exchanges over libcurl and turns the reply bodies into UTF-8.
 * CurlClient::send merges the query into the address, then loops: requireAllowedUrl tests the
 * address, sendOnce makes a single exchange, and the reply is either returned or followed as a
 * redirect. Redirects are followed here and not by libcurl, so that each hop meets the same
 * address test and loses the headers or the body a new origin must not get. One deadline spans the
 * hops. The encoders serve the requests, while charsetOf and decodeBody run only when
 * Response::text is called.
 */
#include "support/http/Http.h"

#include "support/text/Utf8.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>

namespace vesperline::http {

namespace {

// Changes A to Z only and leaves other bytes alone, whatever the locale, so UTF-8 text passes
// through unharmed. Schemes, hosts, header names and charset names are compared in this form.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Returns a view into the argument, not a copy, so the result is good only as long as the storage
// behind `s`. Text made only of blanks gives an empty view.
std::string_view trim(std::string_view s) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

void appendUtf8(std::string& out, std::uint32_t cp) { text::appendUtf8(out, static_cast<char32_t>(cp)); }

constexpr std::uint32_t REPLACEMENT = 0xFFFD;

// windows-1252 0x80..0x9F; the five undefined positions decode as U+FFFD.
constexpr std::array<std::uint16_t, 32> CP1252_HIGH = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Reads two bytes per unit in the given order and never fails: whatever does not form a character
// becomes U+FFFD. It does not look for a byte-order mark; decodeBody strips that first when the
// charset is plain utf-16.
std::string decodeUtf16(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto unitAt = [&](std::size_t k) {
    const auto b0 = static_cast<unsigned char>(bytes[k]);
    const auto b1 = static_cast<unsigned char>(bytes[k + 1]);
    return static_cast<std::uint32_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
  };
  // A unit needs two bytes, so the loop stops with at most one byte left, which is dealt with
  // after it.
  while (i + 1 < bytes.size()) {
    const std::uint32_t u = unitAt(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
      const std::uint32_t low = unitAt(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        // Each half of the pair gives ten bits. D83D followed by DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600.
        appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    // A surrogate without its partner is replaced alone. `i` has moved past this unit only, so the
    // unit after an unpaired high surrogate is read again on its own and is not lost.
    appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? REPLACEMENT : u);
  }
  if (i < bytes.size()) appendUtf8(out, REPLACEMENT);  // a dangling odd byte
  return out;
}

// Scheme, host and path of a URL, for messages: never its query or user information,
// which may carry data of the caller's, and escaped (a redirect's address is the
// server's text).
std::string describeUrl(const std::string& url) {
  // The query and the fragment go first, so that a slash or an @ inside them cannot be taken for
  // part of the host below.
  std::string_view v(url);
  const auto cut = v.find_first_of("?#");
  if (cut != std::string_view::npos) v = v.substr(0, cut);
  std::string out(v);
  const auto scheme = out.find("://");
  const std::size_t hostFrom = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t hostTo = std::min(out.find('/', hostFrom), out.size());
  // The search runs backwards from the end of the host part, so an @ in the path is not considered
  // and the last one before the host decides.
  const auto at = out.rfind('@', hostTo - 1);
  if (hostTo > hostFrom && at != std::string::npos && at >= hostFrom) out.erase(hostFrom, at + 1 - hostFrom);
  return text::printableExcerpt(out, 200);
}

// A header field name is an RFC 9110 token.
bool isToken(std::string_view name) {
  if (name.empty()) return false;
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos) return false;
  }
  return true;
}

// A header that would end its line early, or smuggle another, never goes out. The
// message names neither the header nor its value (it can hold a key).
void requireSafeHeaders(const Parameters& headers, const std::string& what) {
  for (const auto& [name, value] : headers) {
    if (!isToken(name)) throw HttpError(HttpError::Kind::REFUSED_ADDRESS, what + ": refused a request header with a malformed name");
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
    // would end before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      throw HttpError(HttpError::Kind::REFUSED_ADDRESS, what + ": refused a request header whose value holds a line break or NUL");
    }
  }
}

// The three parts that make an origin. CurlClient::send compares them to decide what may follow a
// redirect, so partsOf brings them to one spelling first.
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
};

// Lets libcurl's own URL parser split the address, so the policy judges the same host that the
// transfer will contact. With no flags set, the parser refuses an address that lacks a scheme or
// names one libcurl does not support, and this becomes REFUSED_ADDRESS.
UrlParts partsOf(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), &curl_url_cleanup);
  if (!h) throw HttpError(HttpError::Kind::REFUSED_ADDRESS, "out of memory while reading a URL");
  if (curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    throw HttpError(HttpError::Kind::REFUSED_ADDRESS, "not a usable URL: " + describeUrl(url));
  }
  UrlParts parts;
  const auto get = [&](CURLUPart what, std::string& into, unsigned flags) {
    char* text = nullptr;
    if (curl_url_get(h.get(), what, &text, flags) == CURLUE_OK && text != nullptr) {
      into = text;
      curl_free(text);
    }
  };
  get(CURLUPART_SCHEME, parts.scheme, 0);
  get(CURLUPART_HOST, parts.host, 0);
  get(CURLUPART_PORT, parts.port, CURLU_DEFAULT_PORT);
  // Schemes and hosts are case-insensitive; without this, a redirect that only changes their case
  // would look like another origin.
  parts.scheme = lower(parts.scheme);
  parts.host = lower(parts.host);
  return parts;
}

// Called at the start of each sendOnce. The result of the one initialisation is kept, so after a
// failure every later call throws as well instead of trying again.
void ensureCurl() {
  // curl_global_init is not thread-safe; a function-local static runs it exactly once.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) throw HttpError(HttpError::Kind::TRANSFER, "libcurl could not be initialised");
}

// What the two callbacks leave behind for sendOnce, which passes its address to libcurl as the
// user pointer. There is a fresh one per hop, so the size limit counts each reply's body by itself
// and no reason phrase carries over.
struct Exchange {
  std::string body;
  std::size_t maxBody = 0;
  bool bodyTooLarge = false;
  int statusFromLine = 0;
  std::string reason;
};

// libcurl hands over the body in pieces. The size is checked before a piece is appended, so `body`
// never grows past maxBody; a body of exactly maxBody bytes still passes.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (ex->body.size() + n > ex->maxBody) {
    // libcurl reports the abort as an ordinary write error, so this flag is how sendOnce can tell
    // an oversized reply from other failures.
    ex->bodyTooLarge = true;
    return 0;  // aborts the transfer
  }
  ex->body.append(data, n);
  return n;
}

// Every status line ("HTTP/1.1 503 Service Unavailable") starts a new reply (a 100
// Continue, a redirect hop); the last one wins.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  // Gets one header line per call. Only status lines matter here; the content type and the
  // redirect address are asked from libcurl after the transfer.
  auto* ex = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  const std::string_view line = trim(std::string_view(data, n));
  if (line.starts_with("HTTP/")) {
    // Cleared before parsing, so that a status line without a code or a phrase does not keep those
    // of the reply before it.
    ex->statusFromLine = 0;
    ex->reason.clear();
    const auto sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      std::string_view rest = line.substr(sp1 + 1);
      const auto sp2 = rest.find(' ');
      const std::string_view code = rest.substr(0, sp2);
      int value = 0;
      for (char c : code) {
        // A character that is not a digit, or a further digit once the value has passed 999, makes
        // the code 0. This keeps the multiplication below far from overflow. "404" goes 4, 40,
        // 404.
        if (c < '0' || c > '9' || value > 999) {
          value = 0;
          break;
        }
        value = value * 10 + (c - '0');
      }
      ex->statusFromLine = value;
      // The server's own text: escaped and cut before it reaches any message.
      if (sp2 != std::string_view::npos) ex->reason = text::printableExcerpt(trim(rest.substr(sp2 + 1)), 60);
    }
  }
  // Any other count would make libcurl abort the transfer, so lines that are ignored must be
  // reported as consumed too.
  return n;
}

// One deleter for both kinds of libcurl pointer; the overload is picked by the pointer's type.
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Only the codes that send acts on. Others in the 3xx range, such as 300 and 304, go back to the
// caller as plain replies.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Keeps nothing but its options, which are not changed after construction. Each exchange has its
// own libcurl handle, so concurrent calls of send do not meet, and no connection is carried from
// one hop to the next.
class CurlClient final : public Client {
 public:
  explicit CurlClient(ClientOptions options) : options_(options) {}

  Response send(const Request& request) const override {
    // Built from the address as the caller gave it, before the query is merged in, and used for
    // the messages about the request as a whole.
    const std::string what = methodName(request) + " " + describeUrl(request.url);
    // The query is appended at the end of the address, so after a # it would become part of the
    // fragment and never reach the server.
    if (request.url.find('#') != std::string::npos) {
      throw HttpError(HttpError::Kind::REFUSED_ADDRESS, what + ": refused an address with a fragment (#)");
    }
    const std::chrono::milliseconds limit = request.timeout.value_or(options_.timeout);
    if (limit <= std::chrono::milliseconds::zero()) {
      throw HttpError(HttpError::Kind::REFUSED_ADDRESS,
                      what + ": the time limit must be positive, got " + std::to_string(limit.count()) + " ms");
    }
    requireSafeHeaders(request.headers, what);
    // One deadline for the whole exchange, every redirect hop included.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A working copy that each redirect may alter. `request` stays as the caller made it and goes
    // on supplying the redirect rule and the address in messages.
    Request current = request;
    current.url = withQuery(request.url, request.query);
    current.query.clear();
    // Fixed for the whole loop. Later hops are compared with this first origin, not with the hop
    // before them.
    const UrlParts origin = partsOf(current.url);
    for (int hop = 0;; ++hop) {
      requireAllowedUrl(current.url);
      const auto remaining =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The hops may have used up the time between them. Stopping here also keeps a zero or
      // negative limit from reaching libcurl, where zero means no limit at all.
      if (remaining <= std::chrono::milliseconds::zero()) {
        throw HttpError(HttpError::Kind::TIMEOUT, what + " timed out after " + std::to_string(limit.count()) + " ms");
      }
      std::optional<std::string> location;
      Response r = sendOnce(current, location, remaining, limit);
      // A redirect status without an address to go to is returned like any other reply, as is each
      // redirect when the request refuses them.
      if (!isRedirect(r.status) || !location || request.redirects == Request::Redirects::REFUSE) return r;
      // `hop` counts the redirects already followed. With maxRedirects 5, hops 0 to 4 may each
      // lead on and a redirect received at hop 5 throws, so at most six requests are sent.
      if (hop >= options_.maxRedirects) {
        throw HttpError(HttpError::Kind::REFUSED_ADDRESS, "too many redirects from " + describeUrl(request.url));
      }
      requireAllowedUrl(*location);
      const UrlParts next = partsOf(*location);
      const bool sameOrigin = next.scheme == origin.scheme && next.host == origin.host && next.port == origin.port;
      // 307 and 308 ask for the same method and body again. After 301, 302 or 303 the next request
      // is a GET without a body.
      const bool keepsMethod = r.status == 307 || r.status == 308;
      if (keepsMethod && current.method == Request::Method::POST && !sameOrigin) {
        // A body goes again only to the origin that was asked in the first place.
        throw HttpError(HttpError::Kind::REFUSED_ADDRESS,
                        "refused to resend a request body to another host after a redirect from " +
                            describeUrl(request.url));
      }
      if (!keepsMethod) {
        current.method = Request::Method::GET;
        current.body.clear();
        // With the body gone, its content type must go too; the other headers stay for now and
        // depend on the origin test below.
        std::erase_if(current.headers, [](const auto& h) { return lower(h.first) == "content-type"; });
      }
      // Extra headers (a key among them) go only to the origin that was asked.
      if (!sameOrigin) current.headers.clear();
      current.url = *location;
    }
  }

 private:
  static std::string methodName(const Request& request) {
    return request.method == Request::Method::POST ? "POST" : "GET";
  }

  // An address that already has a query gets the parameters after an &: /p?x=1 with a=2 becomes
  // /p?x=1&a=2. The parameters are encoded here, while the address itself is taken as it is.
  static std::string withQuery(const std::string& url, const Parameters& query) {
    if (query.empty()) return url;
    return url + (url.find('?') == std::string::npos ? "?" : "&") + queryString(query);
  }

  // Makes exactly one exchange and follows nothing. `remaining` is what is left of the deadline
  // and limits the transfer; `limit` is the full time allowed and appears only in the time-out
  // message. `location` is filled only when the reply names a redirect address.
  Response sendOnce(const Request& request, std::optional<std::string>& location, std::chrono::milliseconds remaining,
                    std::chrono::milliseconds limit) const {
    ensureCurl();
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) throw HttpError(HttpError::Kind::TRANSFER, "libcurl could not start a transfer");
    CURL* c = curl.get();
    const std::string what = methodName(request) + " " + describeUrl(request.url);
    // Every option matters (a limit, the TLS checks): one that does not take ends the
    // exchange before it starts.
    const auto set = [&](CURLoption option, auto value) {
      if (curl_easy_setopt(c, option, value) != CURLE_OK) {
        throw HttpError(HttpError::Kind::TRANSFER, what + ": libcurl refused an option of the exchange");
      }
    };
    const auto asLong = [](std::chrono::milliseconds ms) {
      // Never below 1, because libcurl reads 0 as no limit, and never above what a long holds,
      // which is 32 bits wide on some platforms.
      return static_cast<long>(std::clamp<std::int64_t>(ms.count(), 1, std::numeric_limits<long>::max()));
    };
    // Connecting may not outlast the exchange: with 30 s configured and 12 s remaining, 12 s
    // apply. A configured value of zero or less means no limit of its own.
    const std::chrono::milliseconds connect =
        options_.connectTimeout > std::chrono::milliseconds::zero() ? std::min(options_.connectTimeout, remaining)
                                                                    : remaining;

    Exchange ex;
    ex.maxBody = options_.maxBodyBytes;

    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_TIMEOUT_MS, asLong(remaining));
    set(CURLOPT_CONNECTTIMEOUT_MS, asLong(connect));
    set(CURLOPT_WRITEFUNCTION, &onBody);
    set(CURLOPT_WRITEDATA, &ex);
    set(CURLOPT_HEADERFUNCTION, &onHeader);
    set(CURLOPT_HEADERDATA, &ex);

    // libcurl keeps a pointer to this list and does not copy it, so it has to live until the
    // transfer is over. The same holds for the request body passed below.
    std::unique_ptr<curl_slist, CurlFree> headers;
    const auto append = [&](const std::string& line) {
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown == nullptr) throw HttpError(HttpError::Kind::TRANSFER, what + ": out of memory for the headers");
      // curl_slist_append returns the head of the list, usually the pointer already held. Without
      // the release, reset would free the very list it is about to own. On failure the old list
      // stays owned and is freed as the exception leaves.
      headers.release();
      headers.reset(grown);
    };
    for (const auto& [name, value] : request.headers) append(name + ": " + value);
    if (request.method == Request::Method::POST) {
      append("Expect:");  // no 100-continue round trip
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      set(CURLOPT_POSTFIELDS, request.body.data());
    } else {
      set(CURLOPT_HTTPGET, 1L);
    }
    if (headers) set(CURLOPT_HTTPHEADER, headers.get());

    // Blocks until the reply is complete or has failed; onBody and onHeader fill `ex` during this
    // call.
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
      // Tested before the general mapping, whose message would speak only of a failed write and
      // not name the limit.
      if (ex.bodyTooLarge) {
        throw HttpError(HttpError::Kind::TRANSFER, what + ": the reply body exceeds " +
                                                       std::to_string(options_.maxBodyBytes) + " bytes");
      }
      throw HttpError(kindOf(rc), messageOf(rc, what, limit));
    }

    Response r;
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    r.status = static_cast<int>(code);
    // The server's phrase is used only if its line carried the same code that libcurl reports;
    // otherwise, or when it is empty, the standard text stands in.
    r.reasonPhrase = (ex.statusFromLine == r.status && !ex.reason.empty()) ? ex.reason : standardReason(r.status);
    char* type = nullptr;
    // This text and the redirect address below belong to the handle and vanish with it, so both
    // are copied into strings before returning.
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) r.contentType = type;
    char* redirect = nullptr;
    // libcurl resolves a relative Location against the current address, so the value is a full URL
    // that requireAllowedUrl can judge.
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr) {
      location = redirect;
    }
    r.body = std::move(ex.body);
    return r;
  }

  // Sorts libcurl's codes into the few kinds that callers tell apart. A code not listed counts as
  // TRANSFER, so a new case is needed only where callers should see a difference.
  static HttpError::Kind kindOf(CURLcode rc) {
    switch (rc) {
      case CURLE_OPERATION_TIMEDOUT: return HttpError::Kind::TIMEOUT;
      case CURLE_COULDNT_CONNECT:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY: return HttpError::Kind::CONNECT;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR: return HttpError::Kind::TLS;
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT: return HttpError::Kind::REFUSED_ADDRESS;
      default: return HttpError::Kind::TRANSFER;
    }
  }

  // A time-out names the full limit the caller set, not the smaller rest that applied to this hop.
  static std::string messageOf(CURLcode rc, const std::string& what, std::chrono::milliseconds timeout) {
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return what + " timed out after " + std::to_string(timeout.count()) + " ms";
    }
    return what + " failed: " + curl_easy_strerror(rc);
  }

  ClientOptions options_;
};

}  // namespace

Request Request::get(std::string url, Parameters query) {
  Request r;
  r.method = Method::GET;
  r.url = std::move(url);
  r.query = std::move(query);
  return r;
}

// The content type is an ordinary request header, so the redirect rules in send apply to it as
// they do to the caller's own.
Request Request::postJson(std::string url, std::string json) {
  Request r;
  r.method = Method::POST;
  r.url = std::move(url);
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(json);
  return r;
}

Request Request::postForm(std::string url, const Parameters& fields) {
  Request r;
  r.method = Method::POST;
  r.url = std::move(url);
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = formEncode(fields);
  return r;
}

std::shared_ptr<const Client> makeClient(ClientOptions options) { return std::make_shared<CurlClient>(options); }

// Covers both a missing phrase and a code the table lacks, so a Response from sendOnce has a
// reason phrase that is not empty.
std::string standardReason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 511: return "Network Authentication Required";
    default: return "Unknown";
  }
}

// Works byte by byte, so a character outside ASCII becomes several escapes: the two bytes C3 A9
// give %C3%A9. The cast to unsigned keeps the shift from producing a negative index.
std::string percentEncode(std::string_view s) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

std::string queryString(const Parameters& parameters) {
  std::string out;
  for (const auto& [name, value] : parameters) {
    if (!out.empty()) out += '&';
    out += percentEncode(name) + "=" + percentEncode(value);
  }
  return out;
}

std::string formEncode(const Parameters& fields) {
  std::string out;
  // Cuts the text at its blanks, encodes the pieces and joins them with +. A plus sign in the text
  // becomes %2B and so cannot be mistaken for a blank: "a b+c" gives a+b%2Bc.
  const auto encode = [](std::string_view s) {
    std::string e;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= s.size(); ++i) {
      // The loop runs one step past the last character so that the final piece is written as well;
      // after a trailing blank that piece is empty.
      if (i == s.size() || s[i] == ' ') {
        e += percentEncode(s.substr(start, i - start));
        if (i < s.size()) e += '+';
        start = i + 1;
      }
    }
    return e;
  };
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += encode(name) + "=" + encode(value);
  }
  return out;
}

// Judges the text alone and resolves no name, so another name that happens to lead to this
// computer is not accepted.
bool isLoopbackHost(std::string_view host) {
  std::string h = lower(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost" || h == "::1" || h == "0:0:0:0:0:0:0:1") return true;
  // 127.x.y.z, four decimal parts of 0..255.
  int parts = 0;
  // -1 means that no digit of the current part has been read, which is how "127..0.1" and
  // "127.0.0." are told from parts that are zero.
  int value = -1;
  int first = -1;
  for (char c : h) {
    if (c == '.') {
      if (value < 0) return false;
      if (parts == 0) first = value;
      ++parts;
      value = -1;
    } else if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      if (value > 255) return false;
    } else {
      return false;
    }
  }
  return parts == 3 && value >= 0 && first == 127;
}

// Returns quietly when the address may be contacted and throws otherwise. An address that cannot
// be parsed already throws in partsOf.
void requireAllowedUrl(const std::string& url) {
  const UrlParts p = partsOf(url);
  if (p.scheme == "https") return;
  if (p.scheme == "http" && isLoopbackHost(p.host)) return;
  if (p.scheme == "http") {
    throw HttpError(HttpError::Kind::REFUSED_ADDRESS,
                    "refused plain http:// to a host other than this computer: " + describeUrl(url));
  }
  throw HttpError(HttpError::Kind::REFUSED_ADDRESS, "refused a URL that is neither https:// nor http://: " + describeUrl(url));
}

// Walks the parameters after the first semicolon and takes the first one named charset, in
// whatever case. From text/html; charset="UTF-8" it returns utf-8, without the quotes. Parameters
// that lack an equals sign are passed over.
std::string charsetOf(std::string_view contentType) {
  std::string_view rest = contentType;
  while (true) {
    const auto semi = rest.find(';');
    if (semi == std::string_view::npos) return "";
    rest = rest.substr(semi + 1);
    const std::string_view param = trim(rest.substr(0, rest.find(';')));
    const auto eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower(trim(param.substr(0, eq))) != "charset") continue;
    std::string_view value = trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return lower(value);
  }
}

std::string Response::text() const { return decodeBody(body, charsetOf(contentType)); }

std::string decodeBody(std::string_view bytes, std::string_view charset) {
  const std::string cs = lower(charset);
  if (cs.empty() || cs == "utf-8" || cs == "utf8") {
    // Malformed UTF-8 is an error and not repaired, unlike in the branches below, which put U+FFFD
    // where ASCII or UTF-16 bytes make no sense.
    const std::size_t bad = text::findMalformedUtf8(bytes);
    if (bad != std::string::npos) {
      throw HttpError(HttpError::Kind::DECODE,
                      "the reply is not valid UTF-8 (a malformed byte at offset " + std::to_string(bad) + ")");
    }
    return std::string(bytes);
  }
  if (cs == "us-ascii" || cs == "ascii") {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
      const auto c = static_cast<unsigned char>(ch);
      appendUtf8(out, c < 0x80 ? c : REPLACEMENT);
    }
    return out;
  }
  if (cs == "iso-8859-1" || cs == "latin1" || cs == "iso8859-1" || cs == "l1" || cs == "windows-1252" ||
      cs == "cp1252") {
    // The two charsets differ only in 0x80 to 0x9F. Byte 0x80 is U+20AC in windows-1252, through
    // entry 0 of the table, but U+0080 in ISO-8859-1, where each byte is its own code point.
    const bool cp1252 = cs == "windows-1252" || cs == "cp1252";
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (char ch : bytes) {
      const auto c = static_cast<unsigned char>(ch);
      appendUtf8(out, (cp1252 && c >= 0x80 && c <= 0x9F) ? CP1252_HIGH[c - 0x80] : c);
    }
    return out;
  }
  if (cs == "utf-16be") return decodeUtf16(bytes, true);
  if (cs == "utf-16le") return decodeUtf16(bytes, false);
  if (cs == "utf-16") {
    // The mark sets the byte order and is cut off, so it does not show up as a character in the
    // text. Without a mark, big-endian is assumed.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
      return decodeUtf16(bytes.substr(2), false);
    }
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
        static_cast<unsigned char>(bytes[1]) == 0xFF) {
      return decodeUtf16(bytes.substr(2), true);
    }
    return decodeUtf16(bytes, true);
  }
  // The charset name is the server's text, so it is escaped and cut to length before it enters the
  // message.
  throw HttpError(HttpError::Kind::DECODE, "the reply declares a charset this program cannot read (" +
                                               text::printableExcerpt(charset, 40) + ")");
}

}  // namespace vesperline::http
