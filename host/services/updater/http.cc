#include "host/services/updater/http.hh"

#include <algorithm>

#include "host/base/ascii.hh"

namespace host::updater {
namespace {

namespace platform = host::platform;

// Keeps the body and tells the handler of each chunk.
class BundleSink : public platform::MemorySink {
 public:
  explicit BundleSink(const BodyHandler* handler) : handler_(handler) {}
  host::Result<void> write(std::string_view bytes) override {
    auto kept = MemorySink::write(bytes);
    if (kept && handler_ != nullptr && handler_->on_chunk) handler_->on_chunk(bytes.size());
    return kept;
  }

 private:
  const BodyHandler* handler_;
};

}  // namespace

host::Result<Response> http_get(const std::string& url, const std::string& accept, const RequestOptions& options,
                                const BodyHandler* handler) {
  // Ours first; a caller's header of the same name takes its place.
  HeaderList headers = {{"Accept", accept}};
  for (const auto& header : options.headers) {
    const std::string name = host::ascii_lower(header.first);
    auto same =
        std::find_if(headers.begin(), headers.end(), [&](const auto& h) { return host::ascii_lower(h.first) == name; });
    if (same != headers.end()) same->second = header.second;
    else headers.push_back(header);
  }

  platform::HttpRequest request;
  request.url = url;
  request.user_agent = kUserAgent;
  for (const auto& [name, value] : headers) {
    if (!platform::valid_http_header(name, value)) return host::fail("invalid header `" + name + "`");
    if (host::ascii_lower(name) == "user-agent") request.user_agent = value;  // sent through its own option
    else request.headers.emplace_back(name, value);
  }
  request.ca_file = options.ca_file;
  request.https_only = options.https_only;
  request.timeout = options.timeout;
  request.proxy = options.proxy.value_or("");  // no proxy unless the caller asks for one

  BundleSink sink(handler);
  platform::HttpTransfer transfer;
  transfer.sink = &sink;
  if (handler != nullptr) {
    // The status is the answer of a failed download: its body is not kept.
    transfer.accept = [handler](const platform::HttpResponse& head) -> host::Result<bool> {
      if (!platform::http_success(head.status)) return false;
      if (handler->on_start) handler->on_start(head.content_length);
      return true;
    };
  }
  auto response = platform::http_get(request, transfer);
  if (!response) return host::fail("error sending request for url (" + url + "): " + response.error());
  return Response{response->status, response->reason, response->content_length, std::move(sink.body())};
}

}  // namespace host::updater
