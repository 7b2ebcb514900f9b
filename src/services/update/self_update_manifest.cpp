/*
 * Turns the update manifest's JSON text into an UpdateManifest, then reads one platform's entry
 * only when it is asked for. read_update_manifest checks the top-level object, the required
 * semantic version, and the optional notes and pub_date. It keeps each platform's entry as raw
 * JSON without checking it. manifest_platform later checks just the requested entry and requires
 * text for both url and signature. Failures come back as text prefixed "invalid update manifest:
 * ", except a platform with no entry at all.
 */
#include "services/update/self_update_manifest.hpp"

#include <fmt/format.h>

#include "json/kind.hpp"
#include "json/strict.hpp"

namespace vorin {

namespace {

std::string invalid_manifest(std::string_view cause) {
  return fmt::format("invalid update manifest: {}", cause);
}

// A missing key gives json::missing_field's text. A key whose value text_value rejects gives that
// error behind the key in backticks, e.g. "`url`: …".
[[nodiscard]] std::expected<std::string, std::string> required_text(const nlohmann::json& object,
                                                                    std::string_view key) {
  auto found = object.find(key);
  if (found == object.end()) return std::unexpected(json::missing_field(key));
  auto text = json::text_value(*found);
  if (!text) return std::unexpected(fmt::format("`{}`: {}", key, text.error()));
  return text;
}

// Both an absent key and a null value give an empty optional, so "notes": null reads the same as
// no notes. Any other non-text value fails the same way as in required_text.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_text(
    const nlohmann::json& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  auto text = json::text_value(*found);
  if (!text) return std::unexpected(fmt::format("`{}`: {}", key, text.error()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

std::expected<UpdateManifest, std::string> read_update_manifest(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return std::unexpected(invalid_manifest(value.error()));
  if (!value->is_object())
    return std::unexpected(
        invalid_manifest(json::invalid_type(json::kind_found(*value), "an update manifest")));

  UpdateManifest manifest;
  auto version = required_text(*value, "version");
  if (!version) return std::unexpected(invalid_manifest(version.error()));
  // The text must pass the strict grammar. For example, "v1.2.3" fails here, and the error quotes
  // the text as written.
  auto parsed = parse_semantic_version(*version);
  if (!parsed)
    return std::unexpected(
        invalid_manifest(fmt::format("`version` \"{}\" is not a semantic version", *version)));
  // The text as written is kept beside the parsed form.
  manifest.version_text = std::move(*version);
  manifest.version = std::move(*parsed);

  auto notes = optional_text(*value, "notes");
  if (!notes) return std::unexpected(invalid_manifest(notes.error()));
  manifest.notes = std::move(*notes);
  auto pub_date = optional_text(*value, "pub_date");
  if (!pub_date) return std::unexpected(invalid_manifest(pub_date.error()));
  manifest.pub_date = std::move(*pub_date);

  // "platforms" must exist and be an object. An empty object passes here, and the gap only shows
  // later as a missing entry in manifest_platform.
  auto platforms = value->find("platforms");
  if (platforms == value->end())
    return std::unexpected(invalid_manifest(json::missing_field("platforms")));
  if (!platforms->is_object())
    return std::unexpected(invalid_manifest(
        fmt::format("`platforms`: {}", json::invalid_type(json::kind_found(*platforms), "a map"))));
  // Entries are copied unchecked, so a malformed entry for one platform cannot fail the whole
  // manifest.
  for (auto& [name, entry] : platforms->items()) manifest.platforms.emplace(name, entry);
  return manifest;
}

std::expected<PlatformUpdate, std::string> manifest_platform(const UpdateManifest& manifest,
                                                             std::string_view target) {
  // The lookup needs exact name equality. A std::string is built because the map uses plain
  // std::less<std::string>, which has no string_view lookup.
  auto found = manifest.platforms.find(std::string(target));
  if (found == manifest.platforms.end())
    return std::unexpected(fmt::format("the update manifest has no entry for platform {}", target));
  const nlohmann::json& entry = found->second;
  // Puts the platform in front of each cause, e.g. "invalid update manifest: platform
  // linux-x86_64: `signature`: …".
  auto prefix = [&](const std::string& cause) {
    return invalid_manifest(fmt::format("platform {}: {}", target, cause));
  };
  if (!entry.is_object())
    return std::unexpected(prefix(json::invalid_type(json::kind_found(entry), "a map")));
  auto url = required_text(entry, "url");
  if (!url) return std::unexpected(prefix(url.error()));
  auto signature = required_text(entry, "signature");
  if (!signature) return std::unexpected(prefix(signature.error()));
  return PlatformUpdate{std::move(*url), std::move(*signature)};
}

}  // namespace vorin
