/*
 * Checks serve_asset, the percent decoder and MIME detection against an AssetTable built from
 * Brotli-compressed copies of a small set of files. SetUp compresses each file and keeps the
 * compressed strings in a deque, whose elements stay in place as it grows. It hands the table
 * pointers into those strings and string_view keys into files_, so both containers must outlive
 * the table. Each served answer is checked for the key it came from, its type, its decompressed
 * bytes against the original file, and the debug lines logged on the way to a fallback.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "host/assets/asset_table.hh"

namespace {

// Compresses at quality 5 into a buffer sized by the encoder's worst-case bound plus 16.
// BrotliEncoderCompress sets size to the bytes it wrote, and the string is shrunk to that.
std::string brotli(const std::string& input) {
  std::size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                                    reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

const std::string kIndex = "<!DOCTYPE html>\n<html><head></head><body><div id=\"app\"></div></body></html>\n";
// The favicon's bytes start with a PNG signature, which is why it is served as image/png despite
// the .ico name.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string("\0\0\0\rIHDR", 8);

// A small interface: the entry page, a worker, a favicon holding a PNG, the manifest and a script.
class AssetServing : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = {{"/index.html", kIndex},
              {"/sw.js", "self.addEventListener('install', () => {})"},
              {"/favicon.ico", kPng},
              {"/manifest.webmanifest", "{\"name\":\"Tilvex Pinball\"}"},
              {"/assets/index-abc.js", "console.log(1)"},
              {"/assets/index-abc.css", "body{}"},
              {"/assets/font.woff2", std::string("wOF2\0\1\0\0", 8)},
              {"/desktop/home", "not html"}};
    std::unordered_map<std::string_view, host::CompressedAsset> entries;
    for (const auto& [key, content] : files_) {
      compressed_.push_back(brotli(content));
      const auto& bytes = compressed_.back();
      // The worker's entry leaves its size unknown, so both decoding paths are served.
      std::size_t original_size = key == "/sw.js" ? 0 : content.size();
      // The key is a string_view into the map's own key, so files_ must stay unchanged while the
      // table exists.
      entries.emplace(
          key, host::CompressedAsset{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), original_size});
    }
    table_ = std::make_unique<host::AssetTable>(std::move(entries));
  }

  std::map<std::string, std::string> files_;
  std::deque<std::string> compressed_;
  std::unique_ptr<host::AssetTable> table_;
};

TEST_F(AssetServing, AnswersEachPathWithItsEntryAndType) {
  struct Case {
    std::string path, key, mime;
    std::vector<std::string> debug;
  };
  // / and a trailing slash serve index.html. An unknown path tries name.html, then
  // name/index.html, then index.html, logging each step without the leading slash. A .webmanifest
  // is typed text/html and .woff2 is typed application/font-woff.
  const std::vector<Case> cases = {
      {"/", "/index.html", "text/html", {}},
      {"/index.html/", "/index.html", "text/html", {}},
      {"/desktop/table/42",
       "/index.html",
       "text/html",
       {"Asset `desktop/table/42` not found; fallback to desktop/table/42.html",
        "Asset `desktop/table/42` not found; fallback to desktop/table/42/index.html",
        "Asset `desktop/table/42` not found; fallback to index.html"}},
      {"/sw.js", "/sw.js", "text/javascript", {}},
      {"/favicon.ico", "/favicon.ico", "image/png", {}},
      {"/manifest.webmanifest", "/manifest.webmanifest", "text/html", {}},
      {"/assets/index-abc.css", "/assets/index-abc.css", "text/css", {}},
      {"/assets/font.woff2", "/assets/font.woff2", "application/font-woff", {}},
      // The entry page is recognised as HTML before the script's extension is looked at.
      {"/assets/missing.js",
       "/index.html",
       "text/html",
       {"Asset `assets/missing.js` not found; fallback to assets/missing.js.html",
        "Asset `assets/missing.js` not found; fallback to assets/missing.js/index.html",
        "Asset `assets/missing.js` not found; fallback to index.html"}},
      // Decoded before the lookup, so it finds the entry "/desktop/home".
      {"/desktop%2Fhome", "/desktop/home", "text/html", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> debug;
    // The callback collects debug lines; only the fallback rows produce any.
    auto served = host::serve_asset(*table_, c.path, [&](const std::string& line) { debug.push_back(line); });
    ASSERT_TRUE(served.has_value()) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->mime_type, c.mime) << c.path;
    // Comparing against the original file also checks decompression, including /sw.js, whose size
    // is unknown.
    EXPECT_EQ(served->bytes, files_.at(c.key)) << c.path;
    EXPECT_EQ(debug, c.debug) << c.path;
  }
}

TEST_F(AssetServing, InvalidUtf8InAPathBecomesReplacementCharacters) {
  std::vector<std::string> debug;
  // Neither %FF nor a lone %C3 followed by n forms valid UTF-8, so each decoded byte becomes one
  // U+FFFD in the logged name.
  auto served = host::serve_asset(*table_, "/bad%FF%C3name", [&](const std::string& line) { debug.push_back(line); });
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->key, "/index.html");
  ASSERT_EQ(debug.size(), 3u);
  EXPECT_EQ(debug[0],
            "Asset `bad\xEF\xBF\xBD\xEF\xBF\xBDname` not found; fallback to bad\xEF\xBF\xBD\xEF\xBF\xBDname.html");
}

TEST(PercentDecoding, DecodesValidSequencesAndKeepsBrokenEscapes) {
  struct Case {
    std::string in, out;
  };
  // Broken escapes (a trailing % or %zz) stay literal. Decoded bytes that are not valid UTF-8 are
  // replaced one by one: %C3%28 gives one U+FFFD followed by (, and the surrogate encoding gives
  // three.
  const std::vector<Case> cases = {
      {"/a%20b", "/a b"}, {"/%E2%82%AC", "/\xE2\x82\xAC"}, {"/100%", "/100%"},
      {"/%zz", "/%zz"},   {"/%C3%28", "/\xEF\xBF\xBD("},   {"/%ED%A0%80", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::percent_decode_lossy(c.in), c.out) << c.in;
}

TEST(MimeTypes, SignatureFirstThenExtension) {
  struct Case {
    std::string path, bytes, mime;
  };
  // Leading spaces are skipped before <P>, which counts as HTML while <Pre> does not. An .svg name
  // stays image/svg+xml even with HTML inside. No extension or an unknown one gives text/html.
  const std::vector<Case> cases = {
      {"logo.svg", "<svg></svg>", "image/svg+xml"},
      {"page.svg", "<html>", "image/svg+xml"},
      {"x.txt", "  <P>hello", "text/html"},
      {"x.txt", "<Pre>", "text/plain"},
      {"data.json", "{}", "application/json"},
      {"noext", "plain", "text/html"},
      {"a.jsonld", "{}", "application/ld+json"},
      {"a.ico", std::string("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon"},
      {"a.mjs", "export {}", "text/javascript"},
      {"a.styl", "a", "text/css"},
      {"a.xyz", "a", "text/html"},
  };
  for (const auto& c : cases) EXPECT_EQ(host::mime_type_for(c.path, c.bytes), c.mime) << c.path << " " << c.bytes;
}

}  // namespace
