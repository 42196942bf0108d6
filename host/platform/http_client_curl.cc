/*
 * Carries out http_get with libcurl: a Transfer sets up one easy handle from the request, then
 * drives it through a multi handle so that it wakes every kHttpPollMs. libcurl calls back into the
 * same Transfer for each header line, body piece and progress tick; the first body piece, or the
 * end of an empty body, completes the head, runs `accept` and begins the sink. The state these
 * callbacks leave (headed_, declined_, failure_) decides afterwards whether libcurl's result is a
 * failure, a cancel or a decline. url_scheme reads an address with libcurl's URL parser.
 */
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "host/base/ascii.hh"
#include "host/platform/http_client.hh"

namespace host::platform {
namespace {

void init_curl_once() {
  static std::once_flag once;
  // curl_global_init is not thread-safe, so call_once runs it for the first transfer only.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

class Transfer {
 public:
  Transfer(const HttpRequest& request, const HttpTransfer& transfer) : request_(request), transfer_(transfer) {}

  Result<HttpResponse> run() {
    init_curl_once();
    std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
    if (!handle) return fail("the HTTP client could not start");
    // Valid only while `handle` lives, that is during this run; the callbacks reach it through
    // `this`.
    curl_ = handle.get();

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    for (const auto& [name, value] : request_.headers) {
      if (!valid_http_header(name, value)) return fail("invalid header `" + name + "`");
      curl_slist* next = curl_slist_append(headers.get(), (name + ": " + value).c_str());
      // On failure the list built so far stays owned by `headers` and is freed on return.
      if (next == nullptr) return fail("out of memory");
      // Releasing before the reset keeps the list that `next` heads from being freed; on the first
      // append the released pointer is null.
      static_cast<void>(headers.release());  // `next` heads the same list
      headers.reset(next);
    }

    // libcurl writes a description here on failure, so it must outlive perform.
    char error_text[CURL_ERROR_SIZE] = {};
    // Only web addresses: never a copy of local files or another protocol, not even by redirect.
    const char* protocols = request_.https_only ? "https" : "http,https";
    curl_easy_setopt(curl_, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 10L);
    // Keeps libcurl from using signals for its timeouts, which other threads of the process could
    // receive.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_text);
    if (headers) curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers.get());
    if (!request_.user_agent.empty()) curl_easy_setopt(curl_, CURLOPT_USERAGENT, request_.user_agent.c_str());
    if (!request_.ca_file.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, request_.ca_file.c_str());
    if (request_.proxy) curl_easy_setopt(curl_, CURLOPT_PROXY, request_.proxy->c_str());
    if (request_.timeout) curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(request_.timeout->count()));
    if (request_.connect_timeout)
      curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(request_.connect_timeout->count()));
    if (request_.stall_timeout) {
      curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
      // Under 1 byte a second for stall_timeout seconds ends the transfer.
      curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request_.stall_timeout->count()));
    }
    if (request_.receive_buffer > 0)
      curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, static_cast<long>(request_.receive_buffer));
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
    // Progress callbacks are off by default; on_xferinfo is how a cancel is seen inside libcurl's
    // own calls.
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_xferinfo);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);

    CURLcode code = perform();
    // A failure of the sink or of `accept` comes first: libcurl itself then reports only a write
    // error.
    if (failure_) return fail(*failure_);
    if (code == CURLE_ABORTED_BY_CALLBACK && cancelled()) return fail(std::string(kHttpCancelled));
    // A decline also stops libcurl with a write error, but it is the chosen end: the head is
    // returned as the answer.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && declined_)) {
      // The error buffer is more specific than the code's generic text; trailing line breaks are
      // trimmed.
      std::string detail = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(code);
      while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r')) detail.pop_back();
      return fail(detail);
    }
    // A body that never came (an empty one) still gets its decision and its beginning.
    if (!headed_) {
      if (auto started = start(); !started) return fail(started.error());
    }
    // A declined transfer gets no final report, since no body was taken.
    if (!declined_) report(true);
    return std::move(response_);
  }

 private:
  bool cancelled() const { return transfer_.cancel != nullptr && transfer_.cancel->load(); }

  // A loop that wakes at least every `kHttpPollMs` even when no byte comes, so that the caller
  // hears of the time passing and a cancel is seen while the server holds back.
  CURLcode perform() {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    // Any failure of the multi interface is reported as CURLE_FAILED_INIT.
    if (!multi || curl_multi_add_handle(multi.get(), curl_) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (int running = 1; running > 0;) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      // Checked before the cancel, so a transfer that has just finished ends normally even when
      // the cancel is set now.
      if (running == 0) break;
      if (cancelled()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      // Waits at most kHttpPollMs for socket activity, so the cancel and progress are looked at
      // least that often.
      if (curl_multi_poll(multi.get(), nullptr, 0, kHttpPollMs, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      // A tick for the caller while nothing arrives; before the head or after a decline there is
      // nothing to report.
      if (headed_ && !declined_) report(false);
    }
    int left = 0;
    // The finished transfer's own result replaces the loop's, such as a timeout or the write error
    // from take; after a cancel no message comes and CURLE_ABORTED_BY_CALLBACK stays.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl_) result = message->data.result;
    curl_multi_remove_handle(multi.get(), curl_);
    return result;
  }

  // The head is complete once the first byte of the body (or the end) comes: status, length
  // and the reason of the last status line of the chain.
  Result<void> start() {
    headed_ = true;
    // Read from the handle, so after redirects these describe the last answer.
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response_.status);
    curl_off_t length = -1;
    // -1 means no length was announced, and the optional then stays empty.
    if (curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
      response_.content_length = static_cast<std::uint64_t>(length);
    response_.reason = http_reason_phrase(response_.status);
    // A code without a standard phrase falls back to what the server's status line said.
    if (response_.reason.empty()) response_.reason = status_line_reason_;
    if (transfer_.accept) {
      auto accepted = transfer_.accept(response_);
      if (!accepted) return fail(accepted.error());
      if (!*accepted) {
        declined_ = true;
        return {};
      }
    }
    // The sink begins only for an accepted body.
    if (transfer_.sink != nullptr) return transfer_.sink->begin(response_);
    return {};
  }

  void report(bool complete) {
    if (!transfer_.on_progress) return;
    HttpProgress progress;
    progress.received = received_;
    progress.complete = complete;
    curl_off_t speed = 0;
    curl_easy_getinfo(curl_, CURLINFO_SPEED_DOWNLOAD_T, &speed);
    progress.bytes_per_second = speed > 0 ? static_cast<std::uint64_t>(speed) : 0;
    transfer_.on_progress(progress);
  }

  static int on_xferinfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Nonzero makes libcurl abort with CURLE_ABORTED_BY_CALLBACK, which run tells apart from other
    // aborts by asking cancelled again.
    return static_cast<Transfer*>(self)->cancelled() ? 1 : 0;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    static_cast<Transfer*>(self)->take_header(std::string_view(data, size * count));
    // Returning the full length keeps libcurl going; each header line arrives in its own call.
    return size * count;
  }

  // Each answer of a redirect chain starts with its status line; the last one's reason stays.
  void take_header(std::string_view line) {
    if (!line.starts_with("HTTP/")) return;
    status_line_reason_.clear();
    auto first = line.find(' ');
    // For "HTTP/1.1 404 Not Found\r\n", first is 8, second is 12 and the reason is "Not Found";
    // "HTTP/2 200\r\n" has no second space and leaves the reason empty.
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos) return;
    auto reason = line.substr(second + 1);
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.remove_suffix(1);
    status_line_reason_ = std::string(reason);
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Transfer*>(self)->take(std::string_view(data, size * count));
  }

  // Anything but the whole length makes libcurl stop with a write error; `failure_` or
  // `declined_` says why.
  std::size_t take(std::string_view bytes) {
    if (!headed_) {
      if (auto started = start(); !started) return stop(started.error());
    }
    // Zero stops libcurl with a write error, which run treats as the end of a declined transfer.
    if (declined_) return 0;
    if (transfer_.sink != nullptr) {
      if (auto written = transfer_.sink->write(bytes); !written) return stop(written.error());
    }
    // Counted only once the sink has taken the bytes.
    received_ += bytes.size();
    report(false);
    return bytes.size();
  }

  std::size_t stop(const std::string& text) {
    // Returning 0 stops libcurl, so run sees this text instead of the write error.
    failure_ = text;
    return 0;
  }

  // References: the request and transfer must outlive the Transfer, which http_get keeps by
  // running it at once.
  const HttpRequest& request_;
  const HttpTransfer& transfer_;
  CURL* curl_ = nullptr;
  HttpResponse response_;
  std::string status_line_reason_;
  bool headed_ = false;
  bool declined_ = false;
  std::optional<std::string> failure_;
  std::uint64_t received_ = 0;
};

}  // namespace

Result<HttpResponse> http_get(const HttpRequest& request, const HttpTransfer& transfer) {
  Transfer running(request, transfer);
  return running.run();
}

Result<std::string> url_scheme(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
  if (!url) return fail("out of memory");
  // No default scheme: an address without one is not absolute.
  if (CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK)
    return fail("invalid address `" + text + "`: " + curl_url_strerror(rc));
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr)
    return fail("invalid address `" + text + "`: no scheme");
  // Copied before curl_free releases libcurl's string.
  std::string out = scheme;
  curl_free(scheme);
  // The scheme is returned in lower case, whatever case the address used.
  return host::ascii_lower(out);
}

}  // namespace host::platform
