// The platform floor for the start-up benchmark: one GTK window, one WebKit view, one embedded
// page served through a custom scheme, whose script answers one bridge message. With
// --automation WebKitWebDriver can drive it as it drives the program, so that both are measured
// the same way.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

// The script posts 'ready' to the "floor" handler as soon as the page runs; it is the only message
// the page sends.
constexpr const char kPage[] =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>floor</title></head><body>"
    "<div id=\"root\">floor</div><script>"
    "window.webkit.messageHandlers.floor.postMessage('ready').then(() => {});"
    "</script></body></html>";

// Every request on the floor scheme gets this same page whatever its path; the stream reads the
// static text in place, so no destroy function is passed.
void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, std::strlen(kPage));
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The content type is set both on the response and as an HTTP header.
  soup_message_headers_append(headers, "Content-Type", "text/html");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  // The reply is the text "null", which resolves the promise the page's postMessage returned.
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "null");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  // The benchmark reads this line as "first message answered".
  std::printf("READY\n");
  std::fflush(stdout);
  // Returning TRUE tells WebKit the reply has been given in this handler.
  return TRUE;
}

// A WebDriver session asking for a new view receives the one existing view, so the driver controls
// the page that is already loaded.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_create_web_view), view);
}

}  // namespace

int main(int argc, char** argv) {
  bool automation = false;
  // The flag is recognised anywhere among the arguments; all others are ignored.
  for (int i = 1; i < argc; ++i)
    automation = automation || std::string_view(argv[i]) == "--automation";
  // Exit code 101 tells the caller that GTK could not start, as against a normal exit of 0.
  if (!gtk_init_check(nullptr, nullptr)) return 101;
  WebKitWebContext* web = webkit_web_context_get_default();
  if (automation) webkit_web_context_set_automation_allowed(web, TRUE);
  webkit_web_context_register_uri_scheme(web, "floor", &serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(&on_message),
                   nullptr);
  // The name registered here matches the "floor" detail of the signal connected above, so only
  // this handler's messages reach on_message.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                              content, "is-controlled-by-automation", automation, nullptr));
  if (automation) {
    g_signal_connect(web, "automation-started", G_CALLBACK(&on_automation_started), view);
    // When the driver closes the view, the process ends at once through _exit, as it also does
    // when the window is destroyed.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { _exit(0); }),
                     nullptr);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 720);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { _exit(0); }), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  // The address uses the scheme registered above, so the page comes from serve and never from the
  // network or the disk.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
