#include "shell/window_shell.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <spdlog/spdlog.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <exception>

#include "platform/end_request.hpp"
#include "platform/folders.hpp"
#include "shell/bridge.hpp"
#include "shell/core_modules.hpp"
#include "shell/plugin_dialog.hpp"

namespace vorin::shell {

namespace {

std::thread::id g_main_thread;

// One page message waiting for its answer. The reply object belongs to the main thread, so
// answering and releasing it happen there, whichever thread answers the command.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void set_name(std::string name) { name_ = std::move(name); }

  // Main thread only.
  void send(const CommandReply& reply) {
    if (answered_) return;
    answered_ = true;
    if (reply) {
      // The value travels as its JSON text; the bridge script parses it.
      JSCValue* value = jsc_value_new_string(js_, reply->c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, reply.error().c_str());
    }
  }

  ~PageReply() {
    auto release = [reply = reply_, js = js_, answered = answered_, name = std::move(name_)] {
      if (!answered) {
        const std::string text = fmt::format("Command {} ended without an answer", name);
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    };
    if (on_main_thread()) {
      release();
    } else {
      post_to_main(std::move(release));
    }
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::string name_;
  bool answered_ = false;
};

std::function<void(CommandReply)> reply_to_page(std::shared_ptr<PageReply> page) {
  return [page = std::move(page)](CommandReply reply) {
    if (on_main_thread()) {
      page->send(reply);
    } else {
      post_to_main([page, reply = std::move(reply)] { page->send(reply); });
    }
  };
}

// Signal trampolines.

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The view stays on the program's own pages: no other address, no dropped file, no new
  // window. Links for the system's handler go through the opener instead.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && is_own_page(uri))
    return FALSE;
  spdlog::debug("Navigation to {} refused", uri != nullptr ? uri : "");
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return show_script_dialog(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, dialog);
}

// The page draws the only context menu there is (the editing entries of a text field, in its own
// language); WebKit's would offer Reload, which throws away everything the page holds.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "zirk-vorin");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), view);
}

}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void post_to_main(std::function<void()> task) {
  // An idle source, never g_main_context_invoke: before the loop runs, invoke would call the
  // task right on the calling worker thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// ---- Builder ----

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHook hook) {
  invoke_ = std::move(hook);
  return *this;
}

Builder& Builder::ending(EndingHook hook) {
  ending_ = std::move(hook);
  return *this;
}

Builder& Builder::automation(bool allowed) {
  automation_ = allowed;
  return *this;
}

std::expected<std::unique_ptr<Shell>, std::string> Builder::build(AppContext context) {
  g_main_thread = std::this_thread::get_id();
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected("failed to initialize GTK: cannot open display");
  if (find_window(context.config, "main") == nullptr)
    return std::unexpected("the configuration has no window \"main\"");
  std::unique_ptr<Shell> shell(new Shell(std::move(context), automation_));
  shell->router_.set_dispatcher(std::move(invoke_));
  shell->setup_ = std::move(setup_);
  shell->ending_ = std::move(ending_);
  // Page messages wait until the setup step has registered the managed state: every command
  // then finds it, and the setup's log records come before any answer.
  if (shell->setup_) shell->router_.hold();
  for (auto& module : core_modules()) {
    if (auto added = shell->router_.add(std::move(module)); !added)
      return std::unexpected(added.error());
  }
  for (auto& plugin : plugins_) {
    if (auto added = shell->router_.add(std::move(plugin)); !added)
      return std::unexpected(added.error());
  }
  plugins_.clear();
  if (auto ready = shell->router_.initialize_all(); !ready) return std::unexpected(ready.error());
  return shell;
}

// ---- Shell ----

Shell::Shell(AppContext context, bool automation)
    : context_(std::move(context)),
      automation_(automation),
      router_(*this, context_.access.grants, "main"),
      events_([this] { post_to_main([this] { drain_events(); }); }),
      // The held messages run on the main loop, as every command does.
      setup_gate_([this] { post_to_main([this] { router_.open(); }); }) {}

Shell::~Shell() = default;

void Shell::run() {
  // A request to end (a signal here) ends the program the way closing its window does.
  if (auto handled = platform::on_end_request([this](int code) { end(code); }); !handled)
    spdlog::warn("Requests to end are not handled: {}", handled.error());
  // The setup step first: its slow part (the tool probes) then runs while the window and its
  // web process start.
  if (setup_) {
    if (auto done = setup_gate_.run([this] { return setup_(*this); }); !done) {
      fmt::print(stderr, "error while running vorin application: setup failed: {}\n", done.error());
      std::fflush(stderr);
      _exit(101);
    }
  }
  create_window();
  gtk_main();
  end(exit_code_.load());
}

// The page's only way to the core: the bridge script, injected into our own pages only, and the
// message channel it posts to.
WebKitUserContentManager* Shell::new_content_manager() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string own_pages = fmt::format("{}/*", kOrigin);
  const gchar* const allow[] = {own_pages.c_str(), nullptr};
  const std::string script(bridge_script());
  WebKitUserScript* bridge =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  g_signal_connect(content, "script-message-with-reply-received::vorin",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer self) -> gboolean {
                     static_cast<Shell*>(self)->receive_message(value, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageChannel,
                                                                         nullptr);
  return content;
}

void Shell::create_view(WebKitWebContext* web) {
  WebKitUserContentManager* content = new_content_manager();
  WebKitSettings* settings = webkit_settings_new();
  // The page's own menu of a text field cuts, copies and pastes through the editing commands.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  // Allowed before the view exists, or a driver's new session waits for ever.
  if (automation_) webkit_web_context_set_automation_allowed(web, TRUE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                       "user-content-manager", content, "settings", settings,
                                       "is-controlled-by-automation", automation_, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
}

void Shell::connect_view_signals(WebKitWebContext* web) {
  if (automation_) {
    g_signal_connect(web, "automation-started", G_CALLBACK(&on_automation_started), view_);
    // The driver ends its session by closing the view.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       static_cast<Shell*>(self)->end(0);
                     }),
                     this);
  }
  g_signal_connect(view_, "script-dialog", G_CALLBACK(&on_script_dialog), nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
  g_signal_connect(view_, "context-menu", G_CALLBACK(&on_context_menu), nullptr);
  g_signal_connect(view_, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // A new document has no subscriptions of the old one.
                     if (event == WEBKIT_LOAD_COMMITTED)
                       static_cast<Shell*>(self)->listeners().clear();
                   }),
                   this);
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
        spdlog::error("Web process terminated ({})", static_cast<int>(reason));
      }),
      nullptr);
}

void Shell::create_toplevel(const WindowConfig& config) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, static_cast<gint>(config.width),
                              static_cast<gint>(config.height));
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<gint>(config.min_width.value_or(0));
    hints.min_height = static_cast<gint>(config.min_height.value_or(0));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);

  const RgbaImage& icon = context_.default_window_icon;
  if (icon.width > 0 && icon.rgba.size() >= std::size_t{icon.width} * icon.height * 4) {
    GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
    gtk_window_set_icon(window, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(pixels);
  }

  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* shell = static_cast<Shell*>(self);
                     shell->end(shell->exit_code_.load());
                   }),
                   this);
}

void Shell::create_window() {
  const WindowConfig& config = *find_window(context_.config, "main");
  // The page is dark; what the toolkit draws for it (the open list of a selector) should be too.
  if (GtkSettings* toolkit = gtk_settings_get_default())
    g_object_set(toolkit, "gtk-application-prefer-dark-theme", TRUE, nullptr);
  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(
      web, std::string(kScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<Shell*>(self)->serve_request(request);
      },
      this, nullptr);
  create_view(web);
  connect_view_signals(web);
  create_toplevel(config);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  webkit_web_view_load_uri(view_, page_address(config.url).c_str());
  if (config.visible) gtk_widget_show_all(window_);
  if (config.focus) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Shell::serve_request(void* request) {
  auto* scheme_request = static_cast<WebKitURISchemeRequest*>(request);
  const char* uri = webkit_uri_scheme_request_get_uri(scheme_request);
  const WebFileResponse answer = serve_web_file(context_.web_files, uri, kOrigin);
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
  // Without the headers fetch() sees no Content-Type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(scheme_request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void Shell::receive_message(void* value_ptr, void* reply_ptr) {
  auto* value = static_cast<JSCValue*>(value_ptr);
  auto page = std::make_shared<PageReply>(static_cast<WebKitScriptMessageReply*>(reply_ptr),
                                          jsc_value_get_context(value));
  CommandMessage message;
  message.reply = reply_to_page(page);
  std::expected<BridgeRequest, std::string> request =
      std::unexpected("invalid command message: not a JSON object");
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    request = parse_bridge_message(text);
    g_free(text);
  }
  if (!request) return reply_invoke(message, std::unexpected(request.error()));
  message.name = std::move(request->name);
  message.args = std::move(request->args);
  page->set_name(message.name);
  const char* page_uri = webkit_web_view_get_uri(view_);
  router_.route(page_uri != nullptr ? page_uri : "", std::move(message));
}

void Shell::drain_events() {
  const std::vector<QueuedEvent> batch = events_.take();
  if (view_ == nullptr) return;
  const std::string script = event_batch_script(batch, listeners_);
  if (script.empty()) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void Shell::end(int code) {
  // Whoever comes second (a signal while the window closes) leaves the end to the first.
  if (ended_.exchange(true))
    for (;;) pause();
  // The ending hook stops the running download; the remaining tasks and queued log lines are left
  // as they are.
  if (ending_) ending_(*this);
  _exit(code);
}

GtkWindow* Shell::main_window() { return window_ != nullptr ? GTK_WINDOW(window_) : nullptr; }

void Shell::emit_event(std::string_view event, std::string payload_json) {
  if (!events_.push(event, std::move(payload_json)))
    spdlog::warn("Event {} dropped: its payload is not JSON", event);
}

std::expected<std::filesystem::path, std::string> Shell::resolve_app_data_dir() const {
  return platform::app_data_dir(context_.config.identifier);
}

std::expected<std::filesystem::path, std::string> Shell::resolve_resource_dir() const {
  return platform::program_dir();
}

std::string Shell::package_version() const { return semver_text(context_.package_info.version); }

std::string_view Shell::app_config_text() const { return vorin::app_config_text(); }

void Shell::manage_state(std::shared_ptr<AppState> state) {
  {
    std::lock_guard lock(state_mutex_);
    if (state_) return;
    state_ = std::move(state);
  }
  setup_gate_.state_registered();
}

std::shared_ptr<AppState> Shell::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

std::string Shell::state_missing_reason() const { return setup_gate_.failure(); }

std::expected<void, std::string> Shell::spawn_async(std::function<void()> task) {
  // An exception must not end the program from a task; it is logged instead.
  auto started = tasks_.start([task = setup_gate_.track(std::move(task))] {
    try {
      task();
    } catch (const std::exception& e) {
      spdlog::error("Task failed: {}", e.what());
    }
  });
  // A task that cannot start drops its message, which then answers that it ended unanswered.
  if (!started) spdlog::error("Cannot start a task: {}", started.error());
  return started;
}

void Shell::exit_for_update(int code) {
  auto finish = [this, code] {
    exit_code_ = code;
    // Closing the window lets the web processes go before the program ends with `code`.
    if (window_ != nullptr) gtk_widget_destroy(window_);
    end(code);
  };
  if (on_main_thread()) finish();
  post_to_main(std::move(finish));
  // The caller's command never answers: the program ends on the main thread.
  for (;;) pause();
}

}  // namespace vorin::shell
