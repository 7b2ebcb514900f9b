#pragma once

#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/update/self_update_version.hpp"

namespace vorin {

// The update manifest served at the endpoint ("/latest.json"):
//   {"version": "0.2.0", "notes": "…", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "<Base64 .minisig>"}}}
// "notes" and "pub_date" may be absent or null; other members are ignored.
struct UpdateManifest {
  std::string version_text;
  SemanticVersion version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Read only for the platform that asks, so one bad entry spoils no other platform.
  std::map<std::string, nlohmann::json> platforms;
};

struct PlatformUpdate {
  std::string url;
  std::string signature;
};

// Fails with "invalid update manifest: {cause}".
[[nodiscard]] std::expected<UpdateManifest, std::string> read_update_manifest(
    std::string_view text);
[[nodiscard]] std::expected<PlatformUpdate, std::string> manifest_platform(
    const UpdateManifest& manifest, std::string_view target);

}  // namespace vorin
