/*
 * Checks a detached minisign signature of the update bundle against the configured public key,
 * using libsodium's Ed25519. Both inputs arrive as base64 of the whole minisign text, so each is
 * decoded twice: first into lines, then each key or signature line into raw bytes. verify_minisign
 * parses both, requires matching key ids, and verifies the signature over the data or over its
 * BLAKE2b-512 digest. It then verifies the global signature that binds the trusted comment. The
 * first failure returns its message, and nothing after it is checked.
 */
#include "host/services/updater/minisign.hh"

#include <sodium.h>

#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace host::updater {
namespace {

// The key id follows the two algorithm bytes in both the key line and the signature line, and the
// two must be equal.
constexpr std::size_t kKeyIdBytes = 8;
constexpr const char* kUntrusted = "untrusted comment: ";
constexpr const char* kTrusted = "trusted comment: ";

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  // Set for the "ED" algorithm, whose signature covers a BLAKE2b-512 digest of the data rather
  // than the data itself.
  bool prehashed = false;
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature{};
};

std::string_view trim(std::string_view s) {
  // Only space, tab, CR and LF are trimmed, around the whole base64 input and around each decoded
  // line.
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  // Allows 3 bytes per 4 characters plus 3 spare, so 8 characters leave room for 9 bytes; the
  // decoded length then shrinks the vector.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Decoding must consume the entire text. With no ignore set, any character left after valid
  // base64, even inner whitespace, rejects it.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// Lines of a minisign text, without their line ends ("\n" or "\r\n").
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // A final line end adds no empty line, since the loop stops once the text is used up; "a\n\nb"
  // still gives three lines with an empty middle one.
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

host::Result<PublicKey> read_public_key(std::string_view base64) {
  auto text = base64_decode(trim(base64));
  if (!text) return host::fail("the update public key is not valid base64");
  std::string_view content(reinterpret_cast<const char*>(text->data()), text->size());
  auto lines = lines_of(content);
  // Lines after the second are ignored, and only the first line's prefix is checked, not its
  // comment text.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return host::fail("the update public key is not a minisign public key: a comment line and a key line are expected");
  auto raw = base64_decode(trim(lines[1]));
  if (!raw) return host::fail("the update public key is not a minisign public key: its key line is not valid base64");
  // 2 algorithm bytes + 8 key id bytes + 32 key bytes (crypto_sign_PUBLICKEYBYTES) = 42.
  if (raw->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES)
    return host::fail("the update public key is not a minisign public key: its key line has the wrong length");
  // A public key only carries "Ed"; the prehashed variant is told apart in the signature alone.
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd')
    return host::fail("the update public key is not a minisign public key: unsupported key algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(key.key.data(), raw->data() + 2 + kKeyIdBytes, crypto_sign_PUBLICKEYBYTES);
  return key;
}

host::Result<Signature> read_signature(std::string_view base64) {
  auto text = base64_decode(trim(base64));
  if (!text) return host::fail("the update signature is not valid base64");
  std::string_view content(reinterpret_cast<const char*>(text->data()), text->size());
  auto lines = lines_of(content);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return host::fail(
        "the update signature is not a minisign signature: a comment, a signature, a trusted comment and a global "
        "signature line are expected");
  auto raw = base64_decode(trim(lines[1]));
  // 2 algorithm bytes + 8 key id bytes + 64 signature bytes (crypto_sign_BYTES) = 74.
  if (!raw || raw->size() != 2 + kKeyIdBytes + crypto_sign_BYTES)
    return host::fail("the update signature is not a minisign signature: its signature line is malformed");
  Signature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D') sig.prehashed = true;
  else if (!((*raw)[0] == 'E' && (*raw)[1] == 'd'))
    return host::fail("the update signature is not a minisign signature: unsupported signature algorithm");
  std::memcpy(sig.key_id.data(), raw->data() + 2, kKeyIdBytes);
  std::memcpy(sig.signature.data(), raw->data() + 2 + kKeyIdBytes, crypto_sign_BYTES);
  // The trusted comment is kept exactly as written after its prefix, without trimming, because the
  // global signature covers these bytes.
  sig.trusted_comment = std::string(lines[2].substr(std::strlen(kTrusted)));
  auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != crypto_sign_BYTES)
    return host::fail("the update signature is not a minisign signature: its global signature line is malformed");
  std::memcpy(sig.global_signature.data(), global->data(), crypto_sign_BYTES);
  return sig;
}

}  // namespace

host::Result<void> verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                                   std::string_view data) {
  // libsodium is started once per process; a failed start is remembered, and every later call
  // fails with the same message.
  static std::once_flag once;
  static int sodium_ready = -1;
  std::call_once(once, [] { sodium_ready = sodium_init(); });
  if (sodium_ready < 0) return host::fail("the signature library could not start");

  auto key = read_public_key(public_key_base64);
  if (!key) return host::fail(key.error());
  auto sig = read_signature(signature_base64);
  if (!sig) return host::fail(sig.error());
  // Compared before any signature work, so a bundle signed with a different key is reported as
  // such rather than as a bad signature.
  if (key->key_id != sig->key_id)
    return host::fail("the update was signed with another key: the key ids of the signature and the public key differ");

  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const unsigned char* message = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t message_length = data.size();
  // The digest is the full 64-byte BLAKE2b output, computed without a key.
  if (sig->prehashed) {
    static_assert(crypto_generichash_BYTES_MAX == 64, "BLAKE2b-512");
    crypto_generichash(digest.data(), digest.size(), message, message_length, nullptr, 0);
    message = digest.data();
    message_length = digest.size();
  }
  if (crypto_sign_verify_detached(sig->signature.data(), message, message_length, key->key.data()) != 0)
    return host::fail("the signature of the update does not verify with the update public key");

  // The global signature covers the signature and the trusted comment together.
  std::vector<unsigned char> global_message(sig->signature.begin(), sig->signature.end());
  global_message.insert(global_message.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  // Checked after the data signature, so an altered trusted comment fails here even when the data
  // signature verifies.
  if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(), global_message.size(),
                                  key->key.data()) != 0)
    return host::fail("the trusted comment of the update signature does not verify");
  return {};
}

}  // namespace host::updater
