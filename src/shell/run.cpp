#include "shell/run.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "context/app_context.hpp"
#include "context/web_files.hpp"
#include "platform/process.hpp"
#include "shell/glib_log.hpp"
#include "shell/plugin_dialog.hpp"
#include "shell/plugin_fs.hpp"
#include "shell/plugin_opener.hpp"
#include "shell/plugin_shell.hpp"
#include "shell/plugin_updater.hpp"
#include "shell/startup.hpp"
#include "shell/window_shell.hpp"

namespace vorin {

namespace {

[[noreturn]] void fatal(const std::string& message) {
  fmt::print(stderr, "{}\n", message);
  std::fflush(stderr);
  _exit(101);
}

bool has_switch(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == name) return true;
  }
  return false;
}

}  // namespace

void run(int argc, char** argv) {
  // Before any thread or window: the watchdog that ends the downloads with the program is a copy
  // of it as it is now.
  platform::prepare_child_guard();
  shell::forward_glib_log();
  const bool automation = has_switch(argc, argv, "--automation");
  // WebKit opens a remote-inspector listener whenever these are set; only a driven window
  // may have one.
  if (!automation) {
    unsetenv("WEBKIT_INSPECTOR_SERVER");
    unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  // The web process paints on its own main thread rather than on extra painting threads, each
  // of which holds a GPU context and caches of its own: about 45 MB less for this page where
  // the GPU is emulated, at no cost that this small interface shows. A value set by the user
  // stays.
  setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "0", 0);

  shell::Builder builder;
  builder.plugin(shell::make_dialog_plugin())
      .plugin(shell::make_fs_plugin())
      .plugin(shell::make_opener_plugin())
      .plugin(shell::make_shell_plugin())
      .plugin(shell::make_updater_plugin());
  builder.setup([](AppHandle& app) -> std::expected<void, std::string> {
    setup_app(app);
    return {};
  });
  builder.invoke_handler(&invoke_handler);
  builder.ending(&end_app);
  builder.automation(automation);

  EmbeddedWebFiles files = embedded_web_files();
  std::optional<AppContext> context;
  auto built =
      shell::run_on_startup_thread([&] { context.emplace(build_app_context(std::move(files))); });
  if (!built) fatal(built.error().message);

  auto app = builder.build(std::move(*context));
  if (!app) fatal(fmt::format("error while running vorin application: {}", app.error()));
  (*app)->run();
}

}  // namespace vorin
