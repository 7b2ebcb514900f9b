#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_handle.hpp"
#include "platform/system.hpp"
#include "services/http_client.hpp"
#include "services/update/self_update_minisign.hpp"
#include "services/update/self_update_version.hpp"

namespace vorin {

// The self-update of the application: a signed manifest at the configured endpoint, an
// installer verified with the configured minisign key, started detached before the program ends.

// The manifest's platform key of this machine.
inline const std::string_view kSelfUpdateTarget = platform::self_update_target();
inline constexpr std::string_view kSelfUpdateAgent = "zirk-vorin-self-update/1.0.0";

// The self-update section of the built-in configuration document (plugins → updater): its
// endpoints and key as written, null where a step finds nothing.
struct SelfUpdateConfig {
  nlohmann::json endpoints;
  nlohmann::json pubkey;
};
// Fails with the reader's text when the document is not JSON.
[[nodiscard]] std::expected<SelfUpdateConfig, std::string> read_self_update_config(
    std::string_view config_text);

// A build made without an update key or endpoint ships with self-update off; any doubt about the
// document counts as off.
bool is_updater_configured(std::string_view config_text);

struct SelfUpdateOptions {
  // A CA bundle trusted instead of the system's for the update host; empty for the system's.
  std::string ca_file;
  UpdateLimits limits{};
  BodyBounds bounds{};
};
// From the build settings.
SelfUpdateOptions default_self_update_options();

struct Updater {
  AppHandle* app = nullptr;
  std::vector<std::string> endpoints;
  MinisignKey key;
  SemanticVersion current;
  std::string target;
  std::string ca_file;
  UpdateLimits limits;
  BodyBounds bounds;
};

// An offered update, as the manifest gives it.
struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;

  bool operator==(const Update&) const = default;
};

// The updater for `app`: the endpoints and the key from its configuration document, the
// current version from its package version.
[[nodiscard]] std::expected<Updater, std::string> updater_handle(
    AppHandle& app, const SelfUpdateOptions& options = default_self_update_options());

// Asks the endpoints in order until one answers with a manifest; nothing when the offered
// version is not newer than the current one.
[[nodiscard]] std::expected<std::optional<Update>, std::string> updater_check(
    const Updater& updater);

// Downloads the update, verifies its signature over every byte before anything is written,
// writes the installer, starts it detached and ends the program (`AppHandle::exit_for_update`).
// Comes back only with a failure, or where the exit returns (tests).
[[nodiscard]] std::expected<void, std::string> updater_download_and_install(
    const Updater& updater, const Update& update, const HttpChunkCallback& on_chunk,
    const std::function<void()>& on_done);

}  // namespace vorin
