/*
 * Reads minisign public keys and checks minisign signatures with libsodium. Each input is the
 * Base64 of a whole minisign file. That text is decoded and split into lines, and the key or
 * signature line is Base64-decoded a second time into algorithm, key id and payload bytes.
 * verify_minisign checks, in order, the key id, the Ed25519 signature over the data (over a
 * BLAKE2b digest for "ED"), and the global signature over signature plus trusted comment. Both
 * public functions start libsodium before anything else.
 */
#include "services/update/self_update_minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/text.hpp"
#include "services/update/sodium.hpp"

namespace vorin {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kLegacyAlgorithm = "Ed";
constexpr std::string_view kHashedAlgorithm = "ED";

constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;

std::optional<std::string> base64_decode(std::string_view text) {
  // Every 4 Base64 characters yield at most 3 bytes, and 3 more bytes of slack are added. For
  // example, 56 characters get a 45-byte buffer, which is trimmed to the real length after
  // decoding.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // With no ignore set, no character is skipped. The end check rejects text where decoding stopped
  // early, so trailing junk fails instead of being dropped silently.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// The lines of a minisign box; a file written on another system may end its last line in a
// carriage return too.
std::vector<std::string_view> box_lines(std::string_view text) {
  auto lines = platform::split_lines(text);
  if (!lines.empty() && lines.back().ends_with('\r')) lines.back().remove_suffix(1);
  return lines;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

bool ed25519_verify(std::string_view signature, std::string_view message, const MinisignKey& key) {
  return crypto_sign_verify_detached(bytes_of(signature), bytes_of(message), message.size(),
                                     key.public_key.data()) == 0;
}

}  // namespace

std::expected<MinisignKey, std::string> decode_minisign_key(std::string_view base64_file) {
  if (auto started = start_sodium(); !started) return std::unexpected(started.error());
  const std::string invalid = "The public key is not a minisign public key";
  // Surrounding whitespace is trimmed first, so a key pasted with a trailing newline still
  // decodes.
  auto file = base64_decode(platform::trim_ascii(base64_file));
  if (!file) return std::unexpected(invalid);
  auto lines = box_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) return std::unexpected(invalid);
  auto packed = base64_decode(lines[1]);
  // The key line must be exactly 2 + 8 + 32 = 42 bytes, tagged "Ed". Keys tagged "ED" are refused
  // even though signatures may use that tag.
  if (!packed || packed->size() != kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES ||
      std::string_view(*packed).substr(0, kAlgorithmBytes) != kLegacyAlgorithm)
    return std::unexpected(invalid);

  MinisignKey key;
  // The layout is: bytes 0–1 the algorithm, bytes 2–9 the key id, bytes 10–41 the public key.
  std::copy_n(packed->begin() + kAlgorithmBytes, kKeyIdBytes, key.key_id.begin());
  std::copy_n(packed->begin() + kAlgorithmBytes + kKeyIdBytes, crypto_sign_PUBLICKEYBYTES,
              key.public_key.begin());
  return key;
}

std::expected<void, std::string> verify_minisign(const MinisignKey& key,
                                                 std::string_view base64_signature,
                                                 std::string_view data) {
  if (auto started = start_sodium(); !started) return std::unexpected(started.error());
  const std::string invalid = "The signature is not a minisign signature";
  auto file = base64_decode(platform::trim_ascii(base64_signature));
  if (!file) return std::unexpected(invalid);
  auto lines = box_lines(*file);
  // The lines must be, in order: the untrusted comment, the signature line, the trusted comment,
  // and the global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix))
    return std::unexpected(invalid);

  auto packed = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // The signature line must be 2 + 8 + 64 = 74 bytes, and the global signature exactly 64 bytes.
  if (!packed || packed->size() != kAlgorithmBytes + kKeyIdBytes + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES)
    return std::unexpected(invalid);
  std::string_view packed_view(*packed);
  std::string_view algorithm = packed_view.substr(0, kAlgorithmBytes);
  std::string_view key_id = packed_view.substr(kAlgorithmBytes, kKeyIdBytes);
  std::string_view signature = packed_view.substr(kAlgorithmBytes + kKeyIdBytes);
  if (algorithm != kLegacyAlgorithm && algorithm != kHashedAlgorithm)
    return std::unexpected(invalid);

  // Each char is cast to uint8_t, so bytes above 0x7F compare equal to the stored key id. A
  // mismatch is reported as a different key before any signature math runs.
  if (!std::equal(key_id.begin(), key_id.end(), key.key_id.begin(), key.key_id.end(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
    return std::unexpected(std::string(kOtherKeyText));

  bool valid = false;
  if (algorithm == kHashedAlgorithm) {
    // For "ED", the signed message is the unkeyed BLAKE2b digest at its full 64-byte size, not the
    // data itself.
    std::string digest(crypto_generichash_BYTES_MAX, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), digest.size(),
                       bytes_of(data), data.size(), nullptr, 0);
    valid = ed25519_verify(signature, digest, key);
  } else {
    valid = ed25519_verify(signature, data, key);
  }
  if (!valid) return std::unexpected(std::string(kBadSignatureText));

  // The global signature covers the signature and the trusted comment together.
  std::string covered(signature);
  // Only the comment text after "trusted comment: " is covered, appended to the raw 64-byte
  // signature.
  covered += lines[2].substr(kTrustedPrefix.size());
  if (!ed25519_verify(*global, covered, key))
    return std::unexpected(std::string(kBadTrustedCommentText));
  return {};
}

}  // namespace vorin
