// Time to serve the largest embedded asset (lookup, Brotli decompression, content type), against
// decompressing the same bytes with the Brotli library alone.
#include <brotli/decode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/assets/asset_table.hh"

const host::AssetTable& launcher_assets();

int main() {
  const auto& table = launcher_assets();
  std::string_view largest;
  std::size_t largest_size = 0;
  for (const auto& [key, entry] : table.entries()) {
    auto bytes = table.get(key);
    if (bytes && bytes->size() > largest_size) {
      largest = key;
      largest_size = bytes->size();
    }
  }
  const auto& entry = table.entries().at(largest);
  constexpr int rounds = 200;
  using clock = std::chrono::steady_clock;

  auto start = clock::now();
  std::size_t served_bytes = 0;
  for (int i = 0; i < rounds; ++i) served_bytes += host::serve_asset(table, std::string(largest))->bytes.size();
  double serve_ms = std::chrono::duration<double, std::milli>(clock::now() - start).count() / rounds;

  std::vector<std::uint8_t> out(largest_size);
  start = clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::size_t out_size = out.size();
    BrotliDecoderDecompress(entry.size, entry.data, &out_size, out.data());
  }
  double reference_ms = std::chrono::duration<double, std::milli>(clock::now() - start).count() / rounds;

  std::printf("largest asset: %.*s (%zu bytes, %zu compressed)\n", static_cast<int>(largest.size()), largest.data(),
              largest_size, entry.size);
  std::printf("serve: %.3f ms per request (target under 2 ms: %s)\n", serve_ms, serve_ms < 2.0 ? "met" : "missed");
  std::printf("brotli alone: %.3f ms; ratio serve/brotli: %.2f\n", reference_ms, serve_ms / reference_ms);
  return served_bytes == 0;
}
