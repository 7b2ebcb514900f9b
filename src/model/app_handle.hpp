#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vorin {

struct AppState;

// What the core needs of the running application. The window shell implements it; tests use
// a recording fake, so every command runs without a display.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Queues an event for the page; callable from any thread, never waits, failures ignored.
  virtual void emit_event(std::string_view event, std::string payload_json) = 0;

  // The per-user data folder ("com.zirk.vorin" inside the user's data home); "unknown path".
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> resolve_app_data_dir()
      const = 0;
  // The folder of the program file; "unknown path".
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> resolve_resource_dir()
      const = 0;

  virtual std::string package_version() const = 0;
  // The built-in configuration document, byte for byte.
  virtual std::string_view app_config_text() const = 0;

  // Registers the managed state, from any thread; a second registration keeps the first value.
  // The shell routes no page message before it, or before the setup step has ended without it.
  virtual void manage_state(std::shared_ptr<AppState> state) = 0;
  virtual std::shared_ptr<AppState> state() const = 0;
  // Why the state is not coming: the setup step ended without registering it. Empty while it
  // may still come, and once it is there.
  virtual std::string state_missing_reason() const = 0;

  // Runs work on a thread of the handle's own (asynchronous commands, queue workers, the readers
  // of the streams a left-behind yt-dlp holds); the handle outlives its tasks. Fails with the
  // reason when no thread can be started.
  [[nodiscard]] virtual std::expected<void, std::string> spawn_async(
      std::function<void()> task) = 0;

  // Ends the program once a self-update installer has been started: the shell's clean-up,
  // then exit with `code`. Tests record the call instead.
  virtual void exit_for_update(int code) = 0;
};

}  // namespace vorin
