// The shell on GTK 3 and WebKitGTK 4.1: the window, the web view, the app's own scheme and the
// transport of the page's messages. What the messages mean is the start-up's concern.
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/app_data.h"
#include "platform/gtk_startup.h"
#include "platform/shell.h"
#include "platform/ui_queue.h"

namespace zandrel {
namespace {

// Declared early because the responder, channel, app and window classes below keep a raw pointer
// to it; run_shell allocates the one Shell and never deletes it.
struct Shell;

// True when the calling thread owns GLib's default main context, the one gtk_main runs.
bool on_ui_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Answers one script message; the GObjects are only touched on the UI thread.
class ScriptReplyResponder : public Responder {
 public:
  // Takes its own references on the reply and its script context, so both outlive the signal
  // handler that made the responder; a null reply_ later marks it answered.
  ScriptReplyResponder(Shell* shell, WebKitScriptMessageReply* reply, JSCContext* context)
      : shell_(shell), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReplyResponder() override;
  void resolve(std::string json_text) override { answer(std::move(json_text), true); }
  void reject(std::string message) override { answer(std::move(message), false); }

 private:
  // Shared by resolve and reject: ok picks between a value for the page and an error message.
  void answer(std::string text, bool ok);
  Shell* shell_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Carries a channel's messages to the page through the shell's UiQueue, tagged with the channel's
// id.
class ShellChannel : public ChannelSink {
 public:
  ShellChannel(Shell* shell, std::uint32_t id) : shell_(shell), id_(id) {}
  std::optional<std::string> send(std::string json_text) override;

 private:
  Shell* shell_;
  std::uint32_t id_;
};

// The handle that commands receive; channel makes a fresh ShellChannel on every call, all sharing
// the one queue.
class ShellApp : public AppHandle {
 public:
  explicit ShellApp(Shell* shell) : shell_(shell) {}
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return application_data_dir(); }
  std::optional<std::filesystem::path> pick_folder() override;
  std::shared_ptr<ChannelSink> channel(std::uint32_t id) override { return std::make_shared<ShellChannel>(shell_, id); }

 private:
  Shell* shell_;
};

// Reads and sets the main window's state. Messages only arrive once the view exists, and run_shell
// makes the window before the view, so shell_->window is set whenever these run.
class GtkShellWindow : public ShellWindow {
 public:
  explicit GtkShellWindow(Shell* shell) : shell_(shell) {}
  std::string title() const override;
  void set_title(const std::string& title) override;
  std::pair<int, int> inner_size() const override;
  bool is_maximized() const override;
  std::string page_url() const override;
  std::shared_ptr<AppHandle> app() const override;

 private:
  Shell* shell_;
};

// The state that every callback reaches through its gpointer data.
struct Shell {
  ShellSetup setup;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Set by the first create-web-view request, so the one view is handed to automation once at
  // most.
  bool view_handed_to_automation = false;
  std::shared_ptr<ShellApp> app;
  std::unique_ptr<GtkShellWindow> shell_window;
  // Carries channel messages, long answers and replies from other threads to the UI thread.
  std::unique_ptr<UiQueue> queue;
};

namespace {

// Lets go of a reply and its script context, on the UI thread.
void release_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

}  // namespace

ScriptReplyResponder::~ScriptReplyResponder() {
  // answer clears reply_, so an answered responder releases nothing here.
  if (!reply_) return;
  // Never answered (cannot happen through Reply): release on the UI thread.
  shell_->queue->post_task([reply = reply_, context = context_] { release_reply(reply, context); });
}

// The pointers are taken out first, so the destructor sees the responder as answered; from here
// the lambdas own the two references, and release_reply drops them once, after the page has its
// value or error.
void ScriptReplyResponder::answer(std::string text, bool ok) {
  WebKitScriptMessageReply* reply = reply_;
  JSCContext* context = context_;
  reply_ = nullptr;
  context_ = nullptr;
  auto release = [reply, context] { release_reply(reply, context); };
  auto give = [reply, release](JSCValue* value) {
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    release();
  };
  // Only successful answers longer than UiQueue::kLongText take this path; errors and short
  // answers go whole.
  if (ok && text.size() > UiQueue::kLongText) {
    // A long answer's text goes in pieces before the reply, which gives the page their number.
    shell_->queue->post_long_answer(text, [give, context](std::uint32_t number) { give(jsc_value_new_number(context, number)); });
    return;
  }
  // The text is moved into the lambda so it survives a hop to the UI thread; a success becomes a
  // JS string in the page's context, a failure an error message.
  auto deliver = [give, release, reply, context, text = std::move(text), ok] {
    if (ok) return give(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    release();
  };
  // The GObjects may be touched only on the UI thread: an answer made there goes at once, one from
  // another thread is posted to the queue.
  if (on_ui_thread())
    deliver();
  else
    shell_->queue->post_task(std::move(deliver));
}

// Only queues the message for channel id_; no failure is reported, so the result is always
// nullopt.
std::optional<std::string> ShellChannel::send(std::string json_text) {
  shell_->queue->post_channel_message(id_, std::move(json_text));
  return std::nullopt;
}

// gtk_dialog_run spins a nested main loop until the user answers. The chooser starts in the home
// folder, and the result is empty on cancel, on close or when no file name comes back.
std::optional<std::filesystem::path> ShellApp::pick_folder() {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                  GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
  if (!dialog) return std::nullopt;
  if (const char* home = g_get_home_dir()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), home);
  std::optional<std::filesystem::path> chosen;
  if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  gtk_widget_destroy(dialog);
  return chosen;
}

// Answers empty text when GTK reports no title.
std::string GtkShellWindow::title() const {
  const char* title = gtk_window_get_title(GTK_WINDOW(shell_->window));
  return title ? title : "";
}

void GtkShellWindow::set_title(const std::string& title) { gtk_window_set_title(GTK_WINDOW(shell_->window), title.c_str()); }

std::pair<int, int> GtkShellWindow::inner_size() const {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(shell_->window), &width, &height);
  return {width, height};
}

bool GtkShellWindow::is_maximized() const { return gtk_window_is_maximized(GTK_WINDOW(shell_->window)); }

// Empty before the view exists or while it has no URI.
std::string GtkShellWindow::page_url() const {
  const char* uri = shell_->view ? webkit_web_view_get_uri(shell_->view) : nullptr;
  return uri ? uri : "";
}

std::shared_ptr<AppHandle> GtkShellWindow::app() const { return shell_->app; }

// Hands one batch of channel messages to the page (the script made by UiQueue::batch_script).
// The batch goes as an argument, not as script text: the page reads it as a string, without
// parsing megabytes of script first. `delivered` runs once the page has taken it.
void deliver_channel_batch(Shell* shell, const std::string& batch_json, std::function<void()> delivered) {
  // Without a view nothing can take the batch, so it counts as delivered at once.
  if (!shell->view) return delivered();
  // GVariant strings must be valid UTF-8: only invalid input is copied with its bad sequences
  // replaced, and valid text is used in place.
  gchar* valid = g_utf8_validate(batch_json.data(), static_cast<gssize>(batch_json.size()), nullptr)
                     ? nullptr
                     : g_utf8_make_valid(batch_json.data(), static_cast<gssize>(batch_json.size()));
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // The key becomes the name of the function's parameter, so the body reads the batch as the
  // string batch.
  g_variant_dict_insert_value(&args, "batch", g_variant_new_string(valid ? valid : batch_json.c_str()));
  // g_variant_dict_end gives a floating reference; sinking it lets this function own it and drop
  // it at the end.
  GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
  // The C completion gets only a pointer, so the callback is moved to the heap; the completion
  // takes it back into a unique_ptr that frees it after the call.
  auto* done = new std::function<void()>(std::move(delivered));
  webkit_web_view_call_async_javascript_function(
      shell->view, UiQueue::kDeliverBody, -1, arguments, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
        GError* error = nullptr;
        // The result and any error are discarded: delivered runs whether or not the script
        // succeeded, so the caller always hears back.
        if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
          g_object_unref(value);
        g_clear_error(&error);
        (*done)();
      },
      done);
  g_variant_unref(arguments);
  g_free(valid);
}

bool is_app_uri(const Shell* shell, const char* uri) {
  return uri && std::string_view(uri).starts_with(shell->setup.page_prefix);
}

// A message of the page: a string is handed on as it is, any other value as its JSON text.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  PostedMessage message;
  message.is_string = jsc_value_is_string(value);
  // A string is taken as it is, so it never arrives quoted; jsc_value_to_json may answer null for
  // a value it cannot write, which has_text then reports.
  char* text = message.is_string ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  message.has_text = text != nullptr;
  if (text) message.text = text;
  // The responder holds its own references, so on_message may answer after this handler has
  // returned.
  auto responder = std::make_shared<ScriptReplyResponder>(shell, reply, jsc_value_get_context(value));
  shell->setup.on_message(*shell->shell_window, message, std::move(responder));
  // message.text points into this buffer, which is why a PostedMessage is valid only during
  // on_message.
  g_free(text);
  // TRUE tells WebKit the reply is handled here, so it does not answer the page itself.
  return TRUE;
}

// Answers synchronously from setup.serve: g_bytes_new copies the body, which is streamed with its
// exact length, and the status, content type and extra headers come from the PageResponse.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is served as the root "/".
  PageResponse served = shell->setup.serve(path ? path : "/");
  GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : served.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only the local references are dropped; the request was already finished with the response.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // Other decision kinds, such as responses, go back to WebKit's default with FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  // Navigation stays within the app's pages: a navigation under page_prefix goes ahead, one
  // elsewhere is ignored, and every new-window request is ignored, even to an app URI.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(shell, uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// The first view request gets the main view and any later one null, so the single view is never
// driven by two sessions.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->view_handed_to_automation) return nullptr;
  shell->view_handed_to_automation = true;
  return shell->view;
}

// Tells the session the application name from setup with a fixed version 0.1.0, then hooks its
// view requests.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, shell->setup.application_name.c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// The page asked to close: destroying the window fires its destroy handler, gtk_main_quit, which
// ends run_shell.
void on_view_close(WebKitWebView*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->window) gtk_widget_destroy(shell->window);
}

// Website data and cache live under webview/data and webview/cache in the app data dir; when that
// dir cannot be found, the context keeps nothing on disk.
WebKitWebContext* make_context(Shell* shell) {
  WebKitWebsiteDataManager* manager = nullptr;
  if (auto dir = application_data_dir()) {
    std::string data = (*dir / "webview" / "data").string();
    std::string cache = (*dir / "webview" / "cache").string();
    manager = webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                              cache.c_str(), nullptr);
  } else {
    manager = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // Every request on the app's scheme goes to on_scheme_request with the shell as data.
  webkit_web_context_register_uri_scheme(context, shell->setup.scheme.c_str(), on_scheme_request, shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Its pages then count as a secure origin like https, and fetch and XHR may use it under CORS
  // rules.
  webkit_security_manager_register_uri_scheme_as_secure(security, shell->setup.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, shell->setup.scheme.c_str());
  if (shell->setup.options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), shell);
  }
  return context;
}

// Start-up tracing for benchmarks: one line on standard error when the first frame after the
// page has loaded is painted.
void on_after_paint(GdkFrameClock* clock, gpointer) {
  std::fprintf(stderr, "zandrel: first frame\n");
  std::fflush(stderr);
  // Unhooked after the first call, so only one line is written.
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Runs once: after the first finished load it unhooks itself and forces a redraw, so after-paint
  // fires for the loaded page.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(top)) {
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
    gtk_widget_queue_draw(top);
  }
}

void on_startup_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Unhooked so gtk_startup::end runs for the first finished load only.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_startup_load_changed), nullptr);
  gtk_startup::end();
}

// The web view's own process ended before the page had loaded: the web view could not be set up.
void on_startup_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* prefix = gtk_startup::current_prefix();
  // The ending counts as a start-up failure only while gtk_startup gives a stage prefix; otherwise
  // the handler does nothing.
  if (!prefix) return;
  std::string line = std::string(prefix) + "the web view's process ended while starting (" +
                     (reason == WEBKIT_WEB_PROCESS_CRASHED ? "it crashed" : "it was ended") + ")\n";
  gtk_startup::write_stderr(line.data(), line.size());
  ::_exit(101);
}

gboolean drain_queue(gpointer data) {
  static_cast<Shell*>(data)->queue->drain();
  // G_SOURCE_REMOVE makes each source one-shot: the queue schedules a new idle or timeout source
  // whenever it wants another drain.
  return G_SOURCE_REMOVE;
}

gboolean drain_held_queue(gpointer data) {
  static_cast<Shell*>(data)->queue->drain_held();
  return G_SOURCE_REMOVE;
}

}  // namespace

int run_shell(ShellSetup setup) {
  if (!setup.options.automation) {
    // Nothing outside the program may inspect or script its page.
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  } else {
    // Under automation the process gets SIGHUP when its parent dies, so an exiting test driver
    // does not leave the window running.
    prctl(PR_SET_PDEATHSIG, SIGHUP);
  }
  gtk_startup::begin_stage(gtk_startup::kShellBuildPrefix);
  // False when no display can be opened; the message names DISPLAY, or "(unset)".
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    std::fprintf(stderr, "Failed to setup app: cannot open display %s\n", display ? display : "(unset)");
    return 101;
  }

  auto* shell = new Shell{};  // lives until the process ends
  shell->setup = std::move(setup);
  // Made before any callback can run, both keep the raw shell pointer.
  shell->app = std::make_shared<ShellApp>(shell);
  shell->shell_window = std::make_unique<GtkShellWindow>(shell);
  // UiQueue is given three things: how to hand a batch to the page, how to ask for a drain on the
  // main loop (g_idle_add_full may be called from any thread) and, for pacing, the stream gap with
  // a timeout that drains held messages after the delay.
  shell->queue = std::make_unique<UiQueue>(
      [shell](const std::string& batch_json, std::function<void()> delivered) {
        deliver_channel_batch(shell, batch_json, std::move(delivered));
      },
      [shell] { g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, shell, nullptr); },
      UiQueue::Pacing{.gap = UiQueue::kStreamGap, .schedule_after = [shell](std::chrono::milliseconds delay) {
                        g_timeout_add(static_cast<guint>(delay.count()), drain_held_queue, shell);
                      }});

  WebKitWebContext* context = make_context(shell);
  if (!context) {
    std::fprintf(stderr, "error while running ZANDREL: the web view runtime could not be created\n");
    return 101;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string& script = shell->setup.top_frame_script;
  WebKitUserScript* top_frame_only = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, top_frame_only);
  // The manager keeps its own reference, so the local one is dropped at once.
  webkit_user_script_unref(top_frame_only);
  // The detail after "::" ties on_script_message to this handler's name only; it is connected
  // before the handler is registered.
  std::string signal = "script-message-with-reply-received::" + shell->setup.handler_name;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), shell);
  // Registering with a reply makes window.webkit.messageHandlers.NAME.postMessage return a promise
  // that the reply settles; the null world means the default script world.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, shell->setup.handler_name.c_str(),
                                                                              nullptr)) {
    std::fprintf(stderr, "error while running ZANDREL: the invoke bridge could not be registered\n");
    return 101;
  }

  gtk_startup::begin_stage(gtk_startup::kSetupPrefix);
  const WindowDescription& w = shell->setup.window;
  shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(shell->window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(shell->window), w.width, w.height);
  // Only the minimum size is set: GDK_HINT_MIN_SIZE makes GTK ignore the other fields of the
  // zero-filled hints.
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(shell->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (w.center) gtk_window_set_position(GTK_WINDOW(shell->window), GTK_WIN_POS_CENTER);
  if (w.icon_rgba) {
    // 16 x 16 RGBA pixels at 8 bits per channel make each row 16 * 4 = 64 bytes; the pixbuf
    // borrows the caller's array without copying or freeing it, so the array must outlive the
    // icon.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(w.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4,
                                               nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(shell->window), icon);
    g_object_unref(icon);
  }
  // Closing the window quits gtk_main, after which run_shell answers 0.
  g_signal_connect(shell->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // Built with g_object_new because web-context, user-content-manager and
  // is-controlled-by-automation are construct-only properties.
  shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             content, "is-controlled-by-automation", shell->setup.options.automation ? TRUE : FALSE,
                                             nullptr));
  if (!shell->view) {
    std::fprintf(stderr, "Failed to setup app: the web view could not be created\n");
    return 101;
  }
  g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
  g_signal_connect(shell->view, "close", G_CALLBACK(on_view_close), shell);
  // Start-up ends at the first finished load; a web process that ends before then makes the
  // process exit with 101.
  g_signal_connect(shell->view, "load-changed", G_CALLBACK(on_startup_load_changed), nullptr);
  g_signal_connect(shell->view, "web-process-terminated", G_CALLBACK(on_startup_process_ended), nullptr);
  // Any value of ZANDREL_TRACE_STARTUP turns on the first-frame line.
  if (g_getenv("ZANDREL_TRACE_STARTUP")) g_signal_connect(shell->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));

  // The load starts before the window is shown; gtk_main then runs until the window is destroyed.
  webkit_web_view_load_uri(shell->view, shell->setup.start_url.c_str());
  gtk_widget_show_all(shell->window);
  gtk_main();
  return 0;
}

}  // namespace zandrel
