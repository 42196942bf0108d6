#pragma once
// The self-update service's requests over the host's HTTP client: its headers, its status
// rule for a bundle, and its texts.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/base/result.hh"
#include "host/platform/http_client.hh"

namespace host::updater {

// Names the service and its version in every request.
inline constexpr const char* kUserAgent = "tilvex-updater/1.0.0";

using HeaderList = host::platform::HttpHeaders;

struct RequestOptions {
  HeaderList headers;  // the caller's, added after ours
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  std::string ca_file;      // extra CA to trust; empty: the system store only
  bool https_only = false;  // also for every redirect
};

struct Response {
  long status = 0;
  std::string reason;  // the standard phrase of the status
  std::optional<std::uint64_t> content_length;
  std::string body;
};

struct BodyHandler {
  // Called once the status is known to be a success, before the first chunk.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  std::function<void(std::size_t chunk_length)> on_chunk;
};

// GET `url` with `Accept: accept`. Fails only when no answer arrived (the transport error);
// any status is an answer. With a handler, the body of a non-success answer is not kept.
host::Result<Response> http_get(const std::string& url, const std::string& accept, const RequestOptions& options,
                                const BodyHandler* handler = nullptr);

}  // namespace host::updater
