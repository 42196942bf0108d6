#include "host/services/upload/download.hh"

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "host/platform/replacement_file.hh"

namespace host::upload {
namespace {

using Clock = std::chrono::steady_clock;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

class Transfer {
 public:
  Transfer(const DownloadRequest& request, const ProgressSink& on_chunk, const std::atomic<bool>* cancel)
      : request_(request), on_chunk_(on_chunk), cancel_(cancel) {}

  tilvex::Result<void> run() {
    init_curl_once();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return tilvex::fail("download failed: the HTTP client could not start");
    curl_ = handle.get();
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl_, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    // Only web addresses: a page must not turn this into a copy of local files or other protocols.
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl_, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, 30L);
    // A transfer that stalls for a minute ends instead of holding the page's dialog for ever.
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, 60L);
    if (!request_.user_agent.empty()) curl_easy_setopt(curl_, CURLOPT_USERAGENT, request_.user_agent.c_str());
    if (!request_.ca_file.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, request_.ca_file.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);

    last_chunk_ = Clock::now();
    CURLcode code = perform();
    if (!failure_.empty()) return tilvex::fail(failure_);
    if (code == CURLE_ABORTED_BY_CALLBACK && cancelled())
      return tilvex::fail("download cancelled: the application is closing");
    if (code != CURLE_OK)
      return tilvex::fail("download failed: " +
                          std::string(error_text[0] != '\0' ? error_text : curl_easy_strerror(code)));

    // A success without a body never called on_body: the (empty) file is made here.
    if (!status_checked_) {
      if (auto checked = check_status(); !checked) return checked;
      if (auto opened = open_file(); !opened) return opened;
    }
    report_chunk();
    return finish();
  }

 private:
  bool cancelled() const { return cancel_ != nullptr && cancel_->load(); }

  struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };

  // The transfer runs in a loop that wakes at least every `kPollMs` even when no byte comes,
  // so that written bytes are reported and a cancel is seen while the server holds back.
  CURLcode perform() {
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), curl_) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (int running = 1; running > 0;) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) break;
      if (cancelled()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      if (curl_multi_poll(multi.get(), nullptr, 0, kPollMs, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (stalled()) report_chunk(true);
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl_) result = message->data.result;
    curl_multi_remove_handle(multi.get(), curl_);
    return result;
  }

  // Bytes are on disk that no message told of, and none went out for a while: a transfer that
  // slows down or stalls still shows what it has written.
  bool stalled() const {
    return unreported_ > 0 && Clock::now() - last_chunk_ >= std::chrono::milliseconds(kStallReportMs);
  }

  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->cancelled() ? 1 : 0;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    return static_cast<Transfer*>(self)->take(data, size * count);
  }

  // Returning anything but `length` makes libcurl stop with a write error; `failure_` says why.
  // Each piece goes to the file at once (no copy); the page hears of them a chunk at a time.
  std::size_t take(const char* data, std::size_t length) {
    if (!status_checked_) {
      auto checked = check_status();
      if (!checked) return fail_transfer(checked.error());
      auto opened = open_file();
      if (!opened) return fail_transfer(opened.error());
    }
    if (auto written = write_all(data, length); !written) return fail_transfer(written.error());
    unreported_ += length;
    if (chunk_due()) report_chunk();
    return length;
  }

  std::size_t fail_transfer(const std::string& text) {
    failure_ = text;
    return 0;
  }

  tilvex::Result<void> check_status() {
    status_checked_ = true;
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299)
      return tilvex::fail("download failed: the server replied with status " + std::to_string(status));
    curl_off_t length = -1;
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    total_ = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    return {};
  }

  // The body goes to a file beside the destination that replaces it only once complete.
  tilvex::Result<void> open_file() {
    auto file = tilvex::platform::ReplacementFile::create(request_.file_path);
    if (!file) return write_failure(file.error());
    file_.emplace(std::move(file.value()));
    return {};
  }

  bool chunk_due() const {
    if (unreported_ >= kMaxChunk) return true;
    return unreported_ >= kMinChunk && Clock::now() - last_chunk_ >= std::chrono::milliseconds(kChunkIntervalMs);
  }

  tilvex::Result<void> write_all(const char* data, std::size_t length) {
    auto written = file_->write(std::string_view(data, length));
    if (!written) return tilvex::fail("download failed: " + written.error());
    return {};
  }

  // One message for the bytes written since the last one.
  void report_chunk(bool after_stall = false) {
    if (unreported_ == 0) return;
    DownloadProgress progress;
    progress.after_stall = after_stall;
    progress.progress = unreported_;
    written_ += unreported_;
    unreported_ = 0;
    progress.progress_total = written_;
    progress.total = total_;
    curl_off_t speed = 0;
    curl_easy_getinfo(curl_, CURLINFO_SPEED_DOWNLOAD_T, &speed);
    progress.transfer_speed = speed > 0 ? static_cast<std::uint64_t>(speed) : 0;
    last_chunk_ = Clock::now();
    if (on_chunk_) on_chunk_(progress);
  }

  tilvex::Result<void> finish() {
    auto committed = file_->commit();
    if (!committed) return tilvex::fail("download failed: " + committed.error());
    return {};
  }

  tilvex::Failure write_failure(const std::string& reason) {
    return tilvex::fail("download failed: cannot write " + request_.file_path.string() + ": " + reason);
  }

  const DownloadRequest& request_;
  const ProgressSink& on_chunk_;
  const std::atomic<bool>* cancel_;
  CURL* curl_ = nullptr;
  bool status_checked_ = false;
  std::string failure_;
  std::optional<tilvex::platform::ReplacementFile> file_;
  std::uint64_t unreported_ = 0;  // written, not yet in a message
  std::uint64_t written_ = 0;     // in messages sent
  std::uint64_t total_ = 0;
  Clock::time_point last_chunk_;
};

}  // namespace

tilvex::Result<void> download_file(const DownloadRequest& request, const ProgressSink& on_chunk,
                                   const std::atomic<bool>* cancel) {
  Transfer transfer(request, on_chunk, cancel);
  return transfer.run();
}

}  // namespace host::upload
