/*
 * Reads the updater section of the configuration document, turns it into an Updater, asks the
 * manifest endpoints for a newer version, and then downloads, verifies, writes and starts the
 * installer. The calls run in this order: updater_handle, then updater_check, which gives an
 * Update, then updater_download_and_install. The shared fetch helper applies the Updater's CA file
 * together with the caller's limits and body bound. The Updater keeps a plain pointer to the
 * AppHandle, so the application must outlive it.
 */
#include "services/update/self_update.hpp"

#include <fmt/format.h>

#include "json/kind.hpp"
#include "json/strict.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"
#include "services/update/self_update_installer.hpp"
#include "services/update/self_update_manifest.hpp"

namespace vorin {

namespace {

// Returns a static null value for a non-object or a missing key. Chained lookups therefore never
// throw, and the returned reference stays valid for the life of the program.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  static const nlohmann::json null_value;
  if (!object.is_object()) return null_value;
  auto found = object.find(key);
  return found == object.end() ? null_value : *found;
}

// status_failure is read at run time as a format text whose one {} takes the failure description.
// Failures of any other kind return the bare description.
[[nodiscard]] std::expected<std::string, std::string> fetch(const Updater& updater, std::string url,
                                                            std::vector<HttpHeader> headers,
                                                            const HttpChunkCallback& on_chunk,
                                                            std::size_t max_body,
                                                            const HttpLimits& limits,
                                                            std::string_view status_failure) {
  HttpGet request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.ca_file = updater.ca_file;
  request.on_chunk = on_chunk;
  request.limits = limits;
  request.max_body = max_body;
  auto response = http_get(request);
  if (!response) {
    const HttpFailure& failure = response.error();
    if (failure.kind == HttpFailure::Kind::status)
      return std::unexpected(fmt::format(fmt::runtime(status_failure), failure.description()));
    return std::unexpected(failure.description());
  }
  return std::move(response->body);
}

[[nodiscard]] std::expected<void, std::string> start_installer(
    const std::filesystem::path& installer) {
  // Its own process group, so that the end of this program's session does not take it along.
  platform::SpawnOptions options;
  // The output is not piped, because nothing would be left to read it once this program has ended.
  options.pipe_output = false;
  options.own_process_group = true;
  options.detached = true;
  auto started = platform::spawn_process(installer, {}, options);
  if (!started)
    return std::unexpected(fmt::format("Cannot start the installer: {}", started.error()));
  return {};
}

}  // namespace

std::expected<SelfUpdateConfig, std::string> read_self_update_config(std::string_view config_text) {
  auto document = json::parse_value(config_text);
  if (!document) return std::unexpected(document.error());
  // A missing plugins or updater member gives null at each step, so endpoints and pubkey come back
  // null instead of failing. Only text that is not JSON fails.
  const nlohmann::json& section = member(member(*document, "plugins"), "updater");
  return SelfUpdateConfig{member(section, "endpoints"), member(section, "pubkey")};
}

bool is_updater_configured(std::string_view config_text) {
  auto config = read_self_update_config(config_text);
  if (!config) return false;
  std::string key =
      config->pubkey.is_string() ? platform::trim_text(config->pubkey.get<std::string>()) : "";
  // The is_array check matters here: a single string endpoint would otherwise pass, because
  // nlohmann's empty() reports a string as non-empty.
  return config->endpoints.is_array() && !key.empty() && !config->endpoints.empty();
}

SelfUpdateOptions default_self_update_options() {
  SelfUpdateOptions options;
  options.ca_file = VORIN_UPDATE_CA_FILE;
  return options;
}

std::expected<Updater, std::string> updater_handle(AppHandle& app,
                                                   const SelfUpdateOptions& options) {
  auto config = read_self_update_config(app.app_config_text());
  if (!config)
    return std::unexpected(
        fmt::format("the updater configuration cannot be read: {}", config.error()));

  Updater updater;
  updater.app = &app;
  updater.target = std::string(kSelfUpdateTarget);
  updater.ca_file = options.ca_file;
  updater.limits = options.limits;
  updater.bounds = options.bounds;

  const nlohmann::json& endpoints = config->endpoints;
  // Each endpoint must be text. The first one that is not text fails the whole handle, so no list
  // is ever half-filled.
  if (!endpoints.is_array() || endpoints.empty())
    return std::unexpected(std::string("the updater configuration has no endpoints"));
  for (const auto& endpoint : endpoints) {
    auto text = json::text_value(endpoint);
    if (!text) return std::unexpected(fmt::format("invalid update endpoint: {}", text.error()));
    updater.endpoints.push_back(std::move(*text));
  }

  auto pubkey = json::text_value(config->pubkey);
  if (!pubkey) return std::unexpected(fmt::format("invalid update public key: {}", pubkey.error()));
  // Decoding failures pass through without any added prefix.
  auto key = decode_minisign_key(*pubkey);
  if (!key) return std::unexpected(key.error());
  updater.key = *key;

  // The package version must parse as a semantic version. On failure, the message shows the raw
  // text.
  auto current = parse_semantic_version(app.package_version());
  if (!current)
    return std::unexpected(fmt::format("invalid application version: {}", app.package_version()));
  updater.current = std::move(*current);
  return updater;
}

std::expected<std::optional<Update>, std::string> updater_check(const Updater& updater) {
  // Holds only the latest fetch failure. With no endpoints at all, the result is an error with
  // empty text.
  std::string last_failure;
  for (const auto& endpoint : updater.endpoints) {
    auto body =
        fetch(updater, endpoint,
              {{"User-Agent", std::string(kSelfUpdateAgent)}, {"Accept", "application/json"}}, {},
              updater.bounds.json, updater.limits.answer,
              "Update manifest request failed with status: {}");
    // An endpoint that does not answer hands over to the next one.
    if (!body) {
      last_failure = std::move(body.error());
      continue;
    }
    // Any manifest that arrives ends the loop. A bad manifest, an offer that is not newer, or a
    // missing platform is final and is not handed on to the next endpoint.
    auto manifest = read_update_manifest(*body);
    if (!manifest) return std::unexpected(manifest.error());
    // Anything that is not strictly newer gives no update. For example, with current version
    // 1.2.0, a manifest offering 1.2.0 or 1.1.9 returns an empty optional.
    if (compare_precedence(manifest->version, updater.current) != std::strong_ordering::greater)
      return std::optional<Update>();
    auto platform = manifest_platform(*manifest, updater.target);
    if (!platform) return std::unexpected(platform.error());
    return std::optional<Update>(Update{manifest->version_text, manifest->notes, manifest->pub_date,
                                        std::move(platform->url), std::move(platform->signature)});
  }
  return std::unexpected(last_failure);
}

std::expected<void, std::string> updater_download_and_install(
    const Updater& updater, const Update& update, const HttpChunkCallback& on_chunk,
    const std::function<void()>& on_done) {
  // Runs under the program bound and the download limits. on_chunk sees the bytes as they arrive.
  auto body =
      fetch(updater, update.download_url,
            {{"Accept", "application/octet-stream"}, {"User-Agent", std::string(kSelfUpdateAgent)}},
            on_chunk, updater.bounds.program, updater.limits.download,
            "`Download request failed with status: {}`");
  if (!body) return std::unexpected(body.error());
  // Fires when the last byte has arrived and before verification, so it marks the end of the
  // download, not success.
  if (on_done) on_done();

  // Nothing of the download reaches the disk before its signature holds.
  if (auto verified = verify_minisign(updater.key, update.signature, *body); !verified)
    return verified;

  // The kind is read from bytes whose signature has already been checked. A zip archive is
  // searched for the program built for this machine.
  auto kind = installer_kind(*body);
  if (!kind) return std::unexpected(std::string(kInvalidInstallerText));
  std::string program;
  if (*kind == InstallerKind::zip) {
    // Unpacked within the bound the download itself had.
    auto extracted = executable_from_zip(*body, updater.bounds.program);
    if (!extracted) return std::unexpected(extracted.error());
    program = std::move(*extracted);
  } else {
    program = std::move(*body);
  }

  // The data folder is handed over still unresolved. write_installer reads it only when the
  // temporary folder cannot be used.
  auto installer = write_installer(program, updater.app->resolve_app_data_dir());
  if (!installer) return std::unexpected(installer.error());
  auto started = start_installer(installer->path);
  // A started installer runs on without its file; a folder in the data folder would otherwise
  // stay for good, where the temporary folder is cleared by the system.
  if (!started || installer->own_folder) discard_installer(*installer);
  if (!started) return started;
  // Passes exit code 0.
  updater.app->exit_for_update(0);
  return {};
}

}  // namespace vorin
