#pragma once
// Streams the body of an HTTP(S) GET into a file, reporting each chunk written.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "host/base/result.hh"

namespace host::upload {

struct DownloadRequest {
  std::string url;                  // http or https; redirects are followed within those
  std::filesystem::path file_path;  // absolute
  std::string user_agent;           // empty: none
  std::string ca_file;              // extra CA to trust (tests); empty: the system store only
};

// One message per chunk written to the file; every field counts bytes (speed: bytes a second).
struct DownloadProgress {
  std::uint64_t progress = 0;        // this chunk
  std::uint64_t progress_total = 0;  // written so far
  std::uint64_t total = 0;           // announced by the reply, 0 when it announced none
  std::uint64_t transfer_speed = 0;  // average since the request started
  // Sent because the transfer held back, not for the chunk's size (not part of the page's message).
  bool after_stall = false;
};

using ProgressSink = std::function<void(const DownloadProgress&)>;

// The body is written as it arrives; a progress message covers the bytes written since the
// previous one ("a chunk"): at least `kMinChunk` (unless the body ends first, or no message went
// out for `kStallReportMs` while bytes were written), at most about one every `kChunkIntervalMs`
// on a fast transfer, and never more than about `kMaxChunk`. Enough that a progress bar moves and
// shows what is on disk within a fraction of a second, not so many that the page drowns.
inline constexpr std::size_t kMinChunk = 64 * 1024;
inline constexpr std::size_t kMaxChunk = 32 * 1024 * 1024;
inline constexpr int kChunkIntervalMs = 50;
inline constexpr int kStallReportMs = 100;

// Downloads `request.url` into `request.file_path`. The body goes to a temporary file beside
// the destination, which replaces the destination only once the whole body has arrived: the
// destination is neither created nor touched unless the status is 200 to 299 and the transfer
// completes. `cancel`, when set, aborts the transfer within a poll of the HTTP client; the
// temporary file is gone when this returns.
host::Result<void> download_file(const DownloadRequest& request, const ProgressSink& on_chunk,
                                 const std::atomic<bool>* cancel = nullptr);

}  // namespace host::upload
