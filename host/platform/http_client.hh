#pragma once
// HTTP(S) GET with the platform's TLS: the body goes to a sink (memory or a file), the caller
// hears of the progress and may cancel. What a status means is the caller's affair.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/base/result.hh"
#include "host/platform/replacement_file.hh"

namespace host::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  HttpHeaders headers;                                  // sent as given; each must pass valid_http_header
  std::string user_agent;                               // empty: no User-Agent header
  std::string ca_file;                                  // extra CA to trust (tests); empty: the system store only
  bool https_only = false;                              // else http and https; redirects (at most 10) likewise
  std::optional<std::chrono::milliseconds> timeout;     // of the whole transfer; none: no limit
  std::optional<std::chrono::seconds> connect_timeout;  // none: the library's
  std::optional<std::chrono::seconds> stall_timeout;    // ends one under a byte a second this long
  std::optional<std::string> proxy;                     // "": none; unset: the environment's
  std::size_t receive_buffer = 0;                       // bytes read at once; 0: the library's
};

// The head of the final answer of a redirect chain.
struct HttpResponse {
  long status = 0;
  std::string reason;                           // the standard phrase, else the server's, else empty
  std::optional<std::uint64_t> content_length;  // as announced
};

struct HttpProgress {
  std::uint64_t received = 0;          // bytes of the body so far
  std::uint64_t bytes_per_second = 0;  // average since the request started
  bool complete = false;               // the last call: the body has all arrived
};

// Where the body goes. `begin` comes before the first byte, also when the body is empty.
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  virtual Result<void> begin(const HttpResponse&) { return {}; }
  virtual Result<void> write(std::string_view bytes) = 0;
};

// Keeps the body in memory.
class MemorySink : public HttpSink {
 public:
  Result<void> write(std::string_view bytes) override;
  std::string& body() { return body_; }

 private:
  std::string body_;
};

// Writes the body to a new file beside `destination`, which replaces it only on `commit`: an
// ended or failed transfer leaves the destination as it was and no file of its own.
class FileSink : public HttpSink {
 public:
  explicit FileSink(std::filesystem::path destination) : destination_(std::move(destination)) {}
  Result<void> begin(const HttpResponse&) override;  // "cannot write <destination>: <why>"
  Result<void> write(std::string_view bytes) override;
  Result<void> commit();  // also makes the empty file of a body that never began

 private:
  std::filesystem::path destination_;
  std::optional<ReplacementFile> file_;
};

// What the caller does with the answer.
struct HttpTransfer {
  HttpSink* sink = nullptr;
  // Decides on the head, before `sink->begin`: true takes the body, false ends the transfer
  // with the head as the answer, a failure ends it with that failure. Unset: every body is taken.
  std::function<Result<bool>(const HttpResponse&)> accept{};
  // After each piece of body, every `kHttpPollMs` while nothing arrives, and once at the end.
  std::function<void(const HttpProgress&)> on_progress{};
  const std::atomic<bool>* cancel = nullptr;  // seen within about `kHttpPollMs`
};

inline constexpr int kHttpPollMs = 25;

// The failure of a transfer that `cancel` ended.
inline constexpr std::string_view kHttpCancelled = "the transfer was cancelled";

// GETs `request.url`. Any status is an answer. Fails when no answer arrived (the transport's
// description), with the failure of `accept` or the sink, or with `kHttpCancelled`.
Result<HttpResponse> http_get(const HttpRequest& request, const HttpTransfer& transfer);

// The scheme of an absolute address, in lower case, read as `http_get` reads addresses. Fails
// with "invalid address `TEXT`: <why>" for an address it cannot read or one without a scheme.
Result<std::string> url_scheme(const std::string& text);

// "Not Found" for 404; empty for a code without a standard phrase.
std::string http_reason_phrase(long status);

// A header a caller may send: a token name and a value without line breaks.
bool valid_http_header(std::string_view name, std::string_view value);

inline bool http_success(long status) { return status >= 200 && status <= 299; }

}  // namespace host::platform
