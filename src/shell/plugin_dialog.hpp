#pragma once

#include <memory>

#include "shell/plugin.hpp"

typedef struct _WebKitScriptDialog WebKitScriptDialog;

namespace vorin::shell {

// The native-dialogs plug-in ("dialog").
std::unique_ptr<Plugin> make_dialog_plugin();

// Shows the page's alert or confirm call as a native message or confirmation dialog over
// `parent`, answering the page when it closes. False for other kinds (left to the view).
bool show_script_dialog(GtkWindow* parent, WebKitScriptDialog* dialog);

}  // namespace vorin::shell
