#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vorin {

inline constexpr std::string_view kOtherKeyText =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kBadSignatureText = "The signature verification failed";
inline constexpr std::string_view kBadTrustedCommentText =
    "The trusted comment signature verification failed";

// An Ed25519 minisign public key and its 8-byte key id.
struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// The Base64 text of a minisign public-key file: an "untrusted comment:" line, then the key line.
[[nodiscard]] std::expected<MinisignKey, std::string> decode_minisign_key(
    std::string_view base64_file);

// Checks a minisign signature (the Base64 text of a .minisig file) over all of `data`: the
// prehashed ("ED", BLAKE2b-512) and the legacy ("Ed") algorithm, then the trusted comment's
// global signature.
[[nodiscard]] std::expected<void, std::string> verify_minisign(const MinisignKey& key,
                                                               std::string_view base64_signature,
                                                               std::string_view data);

}  // namespace vorin
