/*
 * Serves the dialog plug-in's open command and shows the page's alert and confirm calls as native
 * dialogs. Each dialog is shown and left to the main loop, and is answered from its response
 * callback. Each request's state is heap-allocated and passed as the signal's user data. The
 * callback takes it back into a unique_ptr, so it is freed after the answer. The file chooser
 * answers its message with a path, an array of paths or null. The script dialog records the
 * confirm result, closes the WebKit dialog and drops the reference taken when it was shown.
 */
#include "shell/plugin_dialog.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/plugin_support.hpp"

namespace vorin::shell {

namespace {

// Carries the message from handle into the response callback. multiple decides whether the reply
// is an array or a single path.
struct PendingOpen {
  CommandMessage message;
  bool multiple = false;
};

// A missing key, a non-boolean such as "true" or 1, and false all read as false.
bool option_flag(const nlohmann::json& options, const char* key) {
  auto found = options.find(key);
  return found != options.end() && found->is_boolean() && found->get<bool>();
}

// Native dialogs: the page's folder picker, and its alert and confirm calls.
class DialogPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "dialog"; }
  void handle(PluginHost& host, std::string_view command, CommandMessage& message) override {
    if (command != "open") return reply_error(message, unsupported_command(name(), command));
    nlohmann::json options = nlohmann::json::object();
    // A missing or null options argument means defaults. Any other non-object is answered at once
    // with an argument error.
    if (auto found = message.args.find("options");
        found != message.args.end() && !found->is_null()) {
      if (!found->is_object())
        return reply_error(message,
                           argument_error("options", command, "invalid type: expected a map"));
      options = *found;
    }
    std::string title;
    if (auto found = options.find("title"); found != options.end() && found->is_string())
      title = found->get<std::string>();
    const bool directory = option_flag(options, "directory");
    // The message moves into the heap state here. From now on only the response callback answers
    // it, and the moved-from message is not used again.
    auto* pending = new PendingOpen{std::move(message), option_flag(options, "multiple")};

    // An empty title is passed as null. main_window() may also be null, in which case the chooser
    // has no parent.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.empty() ? nullptr : title.c_str(), host.main_window(),
        directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), pending->multiple);
    // Limits the choice to local files, whose paths gtk_file_chooser_get_filenames can return.
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The callback takes ownership of pending and also releases the chooser.
    g_signal_connect(chooser, "response", G_CALLBACK(&responded), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

 private:
  static void responded(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Ownership is taken first, so the state is freed on every path out of the callback.
    std::unique_ptr<PendingOpen> pending(static_cast<PendingOpen*>(data));
    nlohmann::json chosen = nullptr;
    // Cancel, closing the chooser and any other response leave chosen as null.
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      nlohmann::json paths = nlohmann::json::array();
      for (GSList* item = files; item != nullptr; item = item->next) {
        paths.push_back(static_cast<const char*>(item->data));
      }
      g_slist_free_full(files, g_free);
      // With multiple set the reply is an array, possibly empty, such as ["/a","/b"]. Without it
      // the reply is the first path, "/a", or null when no path came back.
      if (pending->multiple) {
        chosen = std::move(paths);
      } else if (!paths.empty()) {
        chosen = std::move(paths.front());
      }
    }
    reply_json(pending->message, chosen);
    // Drops the reference from gtk_file_chooser_native_new; the chooser is not touched after this.
    g_object_unref(dialog);
  }
};

// dialog holds the reference taken in show_script_dialog, which keeps it alive until the user
// answers.
struct PendingScriptDialog {
  WebKitScriptDialog* dialog;
  bool confirm;
};

void script_dialog_closed(GtkDialog* window, gint response, gpointer data) {
  std::unique_ptr<PendingScriptDialog> pending(static_cast<PendingScriptDialog*>(data));
  // OK confirms; Cancel or closing the window leaves the confirm call unconfirmed.
  if (pending->confirm)
    webkit_script_dialog_confirm_set_confirmed(pending->dialog, response == GTK_RESPONSE_OK);
  // Closing the WebKit dialog first hands the answer to the waiting page. The unref then balances
  // the ref taken when the dialog was shown.
  webkit_script_dialog_close(pending->dialog);
  webkit_script_dialog_unref(pending->dialog);
  gtk_widget_destroy(GTK_WIDGET(window));
}

}  // namespace

bool show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog) {
  const auto kind = webkit_script_dialog_get_dialog_type(dialog);
  // Other kinds, such as prompt, return false and are left to the view.
  if (kind != WEBKIT_SCRIPT_DIALOG_ALERT && kind != WEBKIT_SCRIPT_DIALOG_CONFIRM) return false;
  const bool confirm = kind == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  // The page's text goes through "%s", so a percent sign in it is printed and not read as a format
  // directive.
  GtkWidget* window = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
      webkit_script_dialog_get_message(dialog));
  if (confirm) gtk_dialog_set_default_response(GTK_DIALOG(window), GTK_RESPONSE_OK);
  // The dialog borrows the parent's title; with no parent it keeps GTK's default.
  if (parent != nullptr) gtk_window_set_title(GTK_WINDOW(window), gtk_window_get_title(parent));
  // The page waits for the answer; the main loop goes on meanwhile.
  webkit_script_dialog_ref(dialog);
  auto* pending = new PendingScriptDialog{dialog, confirm};
  g_signal_connect(window, "response", G_CALLBACK(&script_dialog_closed), pending);
  gtk_widget_show(window);
  return true;
}

std::unique_ptr<Plugin> make_dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace vorin::shell
