// Time to serve the largest embedded asset (lookup, Brotli decompression, content type), against
// decompressing the same bytes with the Brotli library alone, one request and one decompression
// in turn.
#include <brotli/decode.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/paired.hh"
#include "host/assets/asset_table.hh"

// The table is obtained by this call. The benchmark does not build it.
const host::AssetTable& launcher_assets();

int main() {
  const auto& table = launcher_assets();
  std::string_view largest;
  std::size_t largest_size = 0;
  // Keeps the key whose bytes from get() are longest. On a tie the first key found stays.
  for (const auto& [key, entry] : table.entries()) {
    auto bytes = table.get(key);
    if (bytes && bytes->size() > largest_size) {
      largest = key;
      largest_size = bytes->size();
    }
  }
  // The entry's stored data is fed unchanged to the Brotli decoder as the reference.
  const auto& entry = table.entries().at(largest);
  std::size_t served_bytes = 0;
  // Sized to the largest output so that the one-shot decoder has room for all of it.
  std::vector<std::uint8_t> out(largest_size);
  // Runs 200 rounds, serving before decoding. served_bytes keeps the serve result in use, and main
  // returns 1 if it stays 0.
  auto pairs = bench::time_in_turn(
      200, [&] { served_bytes += host::serve_asset(table, std::string(largest))->bytes.size(); },
      [&] {
        std::size_t out_size = out.size();
        BrotliDecoderDecompress(entry.size, entry.data, &out_size, out.data());
      });
  double serve_ms = pairs.median_a() * 1000;
  double reference_ms = pairs.median_b() * 1000;

  std::printf("largest asset: %.*s (%zu bytes, %zu compressed)\n", static_cast<int>(largest.size()), largest.data(),
              largest_size, entry.size);
  std::printf("serve: %.3f ms per request, median of %zu (target under 2 ms: %s)\n", serve_ms, pairs.size(),
              serve_ms < 2.0 ? "met" : "missed");
  std::printf("brotli alone: %.3f ms; ratio serve/brotli, median of the pairs: %.2f\n", reference_ms,
              pairs.median_ratio());
  return served_bytes == 0;
}
