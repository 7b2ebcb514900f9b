#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "context/app_context.hpp"
#include "model/app_handle.hpp"
#include "platform/threads.hpp"
#include "shell/events.hpp"
#include "shell/plugin.hpp"
#include "shell/router.hpp"
#include "shell/setup_gate.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace vorin::shell {

// Called before the window is created so that its slow part overlaps the page's start. Page
// messages wait until it has registered the managed state, so no command finds it missing, or
// until it and the tasks it started have ended without one.
using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;

// Called once as the application ends, on whichever thread ends it, before the process exits.
using EndingHook = std::function<void(AppHandle&)>;

class Shell;

// Collects what `run` registers, then builds the shell over the application context.
class Builder {
 public:
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHook hook);
  Builder& ending(EndingHook hook);
  // Lets WebKitWebDriver drive the window.
  Builder& automation(bool allowed);

  // Starts the toolkit and initialises the shell's modules, then the plug-ins, in order.
  [[nodiscard]] std::expected<std::unique_ptr<Shell>, std::string> build(AppContext context);

 private:
  PluginList plugins_;
  SetupHook setup_;
  InvokeHook invoke_;
  EndingHook ending_;
  bool automation_ = false;
};

// The running application: one window with one web view showing the embedded page.
class Shell final : public AppHandle, public PluginHost {
 public:
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell() override;

  // Creates the window, starts the setup step, then runs the event loop. Closing the window, or a
  // request of the system to end, ends the process once the ending hook has run.
  [[noreturn]] void run();

  // AppHandle
  void emit_event(std::string_view event, std::string payload_json) override;
  [[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_app_data_dir()
      const override;
  [[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_resource_dir()
      const override;
  std::string package_version() const override;
  std::string_view app_config_text() const override;
  void manage_state(std::shared_ptr<AppState> state) override;
  std::shared_ptr<AppState> state() const override;
  std::string state_missing_reason() const override;
  [[nodiscard]] std::expected<void, std::string> spawn_async(std::function<void()> task) override;
  void exit_for_update(int code) override;

  // PluginHost
  AppHandle& app() override { return *this; }
  const AppContext& context() const override { return context_; }
  EventListeners& listeners() override { return listeners_; }
  GtkWindow* main_window() override;

 private:
  friend class Builder;
  Shell(AppContext context, bool automation);

  // The window in steps: the view with its page channel, the view's signals, the toplevel.
  void create_window();
  WebKitUserContentManager* new_content_manager();
  void create_view(WebKitWebContext* web);
  void connect_view_signals(WebKitWebContext* web);
  void create_toplevel(const WindowConfig& config);
  void drain_events();
  void serve_request(void* request);
  void receive_message(void* value, void* reply);
  [[noreturn]] void end(int code);

  AppContext context_;
  bool automation_;
  CommandRouter router_;
  EventListeners listeners_;
  EventQueue events_;
  SetupHook setup_;
  EndingHook ending_;
  std::atomic<bool> ended_{false};

  mutable std::mutex state_mutex_;
  std::shared_ptr<AppState> state_;
  SetupGate setup_gate_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<int> exit_code_{0};
  // The threads of the asynchronous commands, the queue workers and the readers of the streams
  // a download left open. Last, so they are joined before anything they use goes, for an owner
  // that goes; the shell does not: it ends the process with _exit, so that a window the user
  // closes goes as soon as the running download has been stopped, even while an update or an
  // analysis still runs.
  platform::TaskThreads tasks_;
};

// Runs `task` on the main loop, always later (never inside the caller), from any thread.
void post_to_main(std::function<void()> task);
bool on_main_thread();

}  // namespace vorin::shell
