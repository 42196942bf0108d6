// Signature verification with keys and signatures made by the minisign tool.
#include "host/services/updater/minisign.hh"

#include <gtest/gtest.h>
#include <sodium.h>

#include "tests/native/services/updater/support.hh"

namespace {

using namespace host::updater;
using namespace updater_test;

// The buffer is sized to the text length, which bounds the decoded size, and is then shrunk to the
// length libsodium reports. Only the standard padded alphabet is accepted, and a decode failure is
// recorded as a test failure instead of aborting.
std::string decode64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                              nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(length);
  return out;
}

// Line `index` of a base64-wrapped minisign text, replaced by `edit(line)`.
std::string edit_line(const std::string& wrapped, std::size_t index,
                      const std::function<std::string(std::string)>& edit) {
  // The minisign text is itself wrapped in base64, so it is decoded whole, split into lines,
  // edited, rejoined and encoded again.
  std::string text = decode64(wrapped);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // When the text ends with a newline, `start` reaches the size and the loop stops without adding
  // an empty last line. A text with no final newline still yields its last segment through `npos`.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // `at()` throws on an index past the last line instead of writing out of range.
  lines.at(index) = edit(lines.at(index));
  std::string joined;
  // Every line is rejoined with a newline, so the result ends with one even if the input did not.
  for (const auto& line : lines) joined += line + "\n";
  return base64(joined);
}

// The two keys are made once for the whole suite and shared by each test; they live in a scratch
// directory that is removed after them.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    key_ = new MinisignKey(dir_->path() / "key");
    other_ = new MinisignKey(dir_->path() / "other");
  }
  static void TearDownTestSuite() {
    // The keys are deleted before the directory that holds their files.
    delete other_;
    delete key_;
    delete dir_;
  }
  static inline ScratchDir* dir_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_ = nullptr;
  // Each test gets its own copy of the bundle bytes, so a test can change its copy freely.
  const std::string bundle_ = make_bundle();

  // The bundle is "MZ" followed by 5000 bytes of `i * 7` cut to a char, 5002 bytes in total, so
  // byte 100 used by the tamper test lies inside it.
  static std::string make_bundle() {
    std::string bytes = "MZ";
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7);
    return bytes;
  }
};

TEST_F(Minisign, PrehashedAndLegacySignaturesVerify) {
  const std::string pubkey = key_->public_key_base64();
  {
    // The comment line's key id has no leading zeros, so the text's length is chance: its shape is not.
    const std::string text = decode64(pubkey);
    ASSERT_TRUE(text.starts_with("untrusted comment: minisign public key ")) << text;
    std::string key_line = text.substr(text.find('\n') + 1);
    key_line = key_line.substr(0, key_line.find('\n'));
    const std::string key = decode64(key_line);
    // The 42 decoded bytes are 2 algorithm bytes, an 8-byte key id and the 32-byte public key,
    // which is why the forgery below splits a key line at byte 10.
    EXPECT_EQ(key.size(), 42u) << "algorithm, key id and Ed25519 key";
    EXPECT_EQ(key.substr(0, 2), "Ed");
  }
  // Both signature forms must verify against the same public key.
  for (bool legacy : {false, true}) {
    const std::string signature = key_->sign(bundle_, legacy);
    // minisign writes "ED" for a prehashed signature, "Ed" for a legacy one.
    EXPECT_NE(decode64(signature).find("trusted comment: timestamp:1700000000\tfile:bundle"), std::string::npos);
    auto result = verify_minisign(pubkey, signature, bundle_);
    EXPECT_TRUE(result.ok()) << (legacy ? "legacy: " : "prehashed: ") << (result.ok() ? "" : result.error());
  }
  // An empty bundle is a bundle too.
  EXPECT_TRUE(verify_minisign(pubkey, key_->sign(""), "").ok());
}

TEST_F(Minisign, RefusesEveryForgery) {
  const std::string pubkey = key_->public_key_base64();
  const std::string signature = key_->sign(bundle_);
  const std::string legacy = key_->sign(bundle_, true);
  // Flipping one bit keeps the length and leaves everything but byte 100 untouched.
  std::string tampered = bundle_;
  tampered[100] ^= 0x01;
  // The signer's key id with another key's public bytes: the ids match, the signature must not.
  const std::string foreign_key_line = [] {
    std::string text = decode64(other_->public_key_base64());
    std::string line = text.substr(text.find('\n') + 1);
    return decode64(line.substr(0, line.find('\n')));
  }();
  // The first 10 decoded bytes, the algorithm and key id, come from the real key; the remaining 32
  // come from the other key.
  const std::string same_id_other_key = edit_line(pubkey, 1, [&](const std::string& line) {
    return base64(decode64(line).substr(0, 10) + foreign_key_line.substr(10));
  });
  const std::string edited_comment =
      edit_line(signature, 2, [](const std::string& line) { return line + "\tversion:9.9.9"; });
  // A signature line whose algorithm was switched from prehashed to legacy.
  const std::string switched_algorithm = edit_line(signature, 1, [](const std::string& line) {
    std::string raw = decode64(line);
    raw[1] = 'd';
    return base64(raw);
  });

  struct Case {
    const char* what;
    std::string pubkey, signature, data, error;
  };
  // Each case expects one exact message. The key id comparison is reached before the signature
  // check, since "another key" reports the id mismatch, and base64 decoding is checked before the
  // line structure.
  const std::vector<Case> cases = {
      {"tampered bundle", pubkey, signature, tampered,
       "the signature of the update does not verify with the update public key"},
      {"tampered bundle, legacy", pubkey, legacy, tampered,
       "the signature of the update does not verify with the update public key"},
      {"another key", other_->public_key_base64(), signature, bundle_,
       "the update was signed with another key: the key ids of the signature and the public key differ"},
      {"same key id, other key", same_id_other_key, signature, bundle_,
       "the signature of the update does not verify with the update public key"},
      {"edited trusted comment", pubkey, edited_comment, bundle_,
       "the trusted comment of the update signature does not verify"},
      {"algorithm switched", pubkey, switched_algorithm, bundle_,
       "the signature of the update does not verify with the update public key"},
      {"public key not base64", "RWQ!!notbase64!!", signature, bundle_, "the update public key is not valid base64"},
      {"signature not base64", pubkey, signature.substr(0, signature.size() - 1), bundle_,
       "the update signature is not valid base64"},
      {"signature with a stray character", pubkey, signature.substr(0, 20) + "*" + signature.substr(20), bundle_,
       "the update signature is not valid base64"},
      {"the key's text instead of its base64", key_->public_key_text(), signature, bundle_,
       "the update public key is not valid base64"},
      {"public key given as the signature", pubkey, pubkey, bundle_,
       "the update signature is not a minisign signature: a comment, a signature, a trusted comment and a global "
       "signature line are expected"},
      {"signature given as the public key", signature, signature, bundle_,
       "the update public key is not a minisign public key: its key line has the wrong length"},
      {"key line not base64", edit_line(pubkey, 1, [](const std::string&) { return std::string("@@@@"); }), signature,
       bundle_, "the update public key is not a minisign public key: its key line is not valid base64"},
      {"empty signature", pubkey, "", bundle_,
       "the update signature is not a minisign signature: a comment, a signature, a trusted comment and a global "
       "signature line are expected"},
  };
  // `ASSERT_FALSE` stops at the first case that wrongly verifies, so `error()` is read only after
  // a failure.
  for (const auto& c : cases) {
    auto result = verify_minisign(c.pubkey, c.signature, c.data);
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error(), c.error) << c.what;
  }
}

}  // namespace
