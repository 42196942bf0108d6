#pragma once
// The embedded interface: Brotli-compressed files keyed by "/" + their path, and the
// algorithm that answers the web view's requests from them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace host {

struct CompressedAsset {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t original_size = 0;  // known at build time, so one exact buffer serves; 0 when unknown
};

class AssetTable {
 public:
  explicit AssetTable(std::unordered_map<std::string_view, CompressedAsset> entries) : entries_(std::move(entries)) {}
  // The decompressed bytes of the entry with exactly this key; decompressed anew each time.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const { return entries_.count(key) != 0; }
  std::size_t size() const { return entries_.size(); }
  const std::unordered_map<std::string_view, CompressedAsset>& entries() const { return entries_; }

 private:
  std::unordered_map<std::string_view, CompressedAsset> entries_;
};

struct ServedAsset {
  std::string bytes;
  std::string mime_type;
  std::string key;  // the entry that answered
};

using AssetDebugLog = std::function<void(const std::string& line)>;

// Answers a request path of the local origin: one trailing "/" dropped, percent-decoded,
// then the entry itself, path.html, path/index.html, else /index.html.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       const AssetDebugLog& debug = {});

// Percent-decoding where byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);
std::string utf8_lossy(std::string_view bytes);
// Content type from the bytes' signature, else the path's extension.
std::string mime_type_for(std::string_view asset_path, std::string_view bytes);

}  // namespace host
