#include "host/services/upload/download.hh"

#include <chrono>

#include "host/platform/http_client.hh"

namespace host::upload {
namespace {

using Clock = std::chrono::steady_clock;
namespace platform = host::platform;

// Gathers the bytes written into chunks for the page (see kMinChunk and its neighbours).
class ChunkReporter {
 public:
  explicit ChunkReporter(const ProgressSink& on_chunk) : on_chunk_(on_chunk), last_chunk_(Clock::now()) {}

  void set_total(std::uint64_t total) { total_ = total; }

  void on_progress(const platform::HttpProgress& progress) {
    const std::uint64_t unreported = progress.received - reported_;
    const bool due = progress.complete || unreported >= kMaxChunk ||
                     (unreported >= kMinChunk && since_last_chunk() >= std::chrono::milliseconds(kChunkIntervalMs));
    // Bytes are on disk that no message told of, and none went out for a while: a transfer
    // that slows down or stalls still shows what it has written.
    const bool stalled = unreported > 0 && since_last_chunk() >= std::chrono::milliseconds(kStallReportMs);
    if (due || stalled) report(progress, !due);
  }

 private:
  Clock::duration since_last_chunk() const { return Clock::now() - last_chunk_; }

  // One message for the bytes written since the last one.
  void report(const platform::HttpProgress& progress, bool after_stall) {
    if (progress.received == reported_) return;
    DownloadProgress chunk;
    chunk.after_stall = after_stall;
    chunk.progress = progress.received - reported_;
    chunk.progress_total = progress.received;
    chunk.total = total_;
    chunk.transfer_speed = progress.bytes_per_second;
    reported_ = progress.received;
    last_chunk_ = Clock::now();
    if (on_chunk_) on_chunk_(chunk);
  }

  const ProgressSink& on_chunk_;
  std::uint64_t reported_ = 0;  // bytes told of in messages sent
  std::uint64_t total_ = 0;
  Clock::time_point last_chunk_;
};

}  // namespace

host::Result<void> download_file(const DownloadRequest& request, const ProgressSink& on_chunk,
                                 const std::atomic<bool>* cancel) {
  platform::HttpRequest http;
  http.url = request.url;
  http.user_agent = request.user_agent;
  http.ca_file = request.ca_file;
  http.connect_timeout = std::chrono::seconds(30);
  // A transfer that stalls for a minute ends instead of holding the page's dialog for ever.
  http.stall_timeout = std::chrono::seconds(60);
  http.receive_buffer = 512 * 1024;

  // The destination is created only for a success, and replaced only by a complete body.
  platform::FileSink file(request.file_path);
  ChunkReporter chunks(on_chunk);
  platform::HttpTransfer transfer;
  transfer.sink = &file;
  transfer.cancel = cancel;
  transfer.accept = [&chunks](const platform::HttpResponse& head) -> host::Result<bool> {
    if (!platform::http_success(head.status))
      return host::fail("the server replied with status " + std::to_string(head.status));
    chunks.set_total(head.content_length.value_or(0));
    return true;
  };
  transfer.on_progress = [&chunks](const platform::HttpProgress& progress) { chunks.on_progress(progress); };

  auto response = platform::http_get(http, transfer);
  if (!response && response.error() == platform::kHttpCancelled)
    return host::fail("download cancelled: the application is closing");
  if (!response) return host::fail("download failed: " + response.error());
  if (auto committed = file.commit(); !committed) return host::fail("download failed: " + committed.error());
  return {};
}

}  // namespace host::upload
