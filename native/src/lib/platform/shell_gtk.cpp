// The shell on GTK 3 and WebKitGTK 4.1.
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <webkit2/webkit2.h>

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "commands/dispatch.h"
#include "config/asset_server.h"
#include "config/shell_access.h"
#include "platform/app_data.h"
#include "platform/shell.h"
#include "platform/ui_queue.h"

namespace zandrel {
namespace {

constexpr const char* kScheme = "zandrel";
constexpr const char* kHandlerName = "zandrel";
constexpr const char* kFrameKeyField = "topFrameKey";

// The message handler is visible in every frame of the page, and the web view does not say which
// frame posted a message. A script injected into the top-level document only, before the page's
// own scripts, wraps the handler there so that each message carries a key made for this run;
// messages without it come from a frame and are judged like a page of another origin.
std::string top_frame_script(const std::string& key) {
  return "(() => {\n"
         "  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers." +
         std::string(kHandlerName) +
         ";\n"
         "  if (!handler) return;\n"
         "  const post = handler.postMessage.bind(handler);\n"
         "  const key = '" + key + "';\n"
         "  Object.defineProperty(handler, 'postMessage', {\n"
         "    value: (message) => post({" + std::string(kFrameKeyField) + ": key, message}),\n"
         "    writable: false, configurable: false, enumerable: false,\n"
         "  });\n"
         // The handler's script object is cached only while something holds it: the window does,
         // so every later lookup of the handler finds this one, wrapped.
         "  Object.defineProperty(window, Symbol(), { value: handler });\n"
         "})();\n";
}

// 16 bytes from the operating system's random source as hex, or nothing when it cannot give them:
// a guessable key would let any frame pass for the top-level document.
std::optional<std::string> random_key() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += std::size_t(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) out += {hex[b >> 4], hex[b & 15]};
  return out;
}

struct Shell;

// Start-up failures inside the toolkit: GLib ends the process with a trap on a fatal error (a
// thread or helper process that it cannot create), and the web view's runtime aborts when it
// cannot create a thread. Until the page has loaded, both end the program with exit code 101
// and a message that starts with the prefix of the current start-up stage.
constexpr const char* kShellBuildPrefix = "error while running ZANDREL: ";
constexpr const char* kSetupPrefix = "Failed to setup app: ";
std::atomic<const char*> startup_prefix{nullptr};

void write_stderr(const char* text, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(STDERR_FILENO, text, length);
    if (written <= 0) return;
    text += written;
    length -= std::size_t(written);
  }
}

void on_startup_abort(int signal_number) {
  const char* prefix = startup_prefix.load();
  if (!prefix) {
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  static const char kText[] = "the toolkit stopped while starting (a thread or helper process could not be created)\n";
  write_stderr(prefix, std::strlen(prefix));
  write_stderr(kText, sizeof kText - 1);
  ::_exit(101);
}

GLogWriterOutput startup_log_writer(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  const char* prefix = startup_prefix.load();
  if ((level & G_LOG_LEVEL_ERROR) && prefix) {
    std::string message;
    for (gsize i = 0; i < count; ++i) {
      if (std::strcmp(fields[i].key, "MESSAGE") != 0 || !fields[i].value) continue;
      const char* value = static_cast<const char*>(fields[i].value);
      message = fields[i].length < 0 ? std::string(value) : std::string(value, std::size_t(fields[i].length));
    }
    std::string line = prefix + message + "\n";
    write_stderr(line.data(), line.size());
    ::_exit(101);
  }
  return g_log_writer_default(level, fields, count, data);
}

void begin_startup_stage(const char* prefix) {
  static bool installed = false;
  startup_prefix.store(prefix);
  if (installed || !prefix) return;
  installed = true;
  g_log_set_writer_func(startup_log_writer, nullptr, nullptr);
  struct sigaction action {};
  action.sa_handler = on_startup_abort;
  sigemptyset(&action.sa_mask);
  sigaction(SIGABRT, &action, nullptr);
}

void end_startup() {
  startup_prefix.store(nullptr);
  std::signal(SIGABRT, SIG_DFL);
}

bool on_ui_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Answers one script message; the GObjects are only touched on the UI thread.
class ScriptReplyResponder : public Responder {
 public:
  ScriptReplyResponder(Shell* shell, WebKitScriptMessageReply* reply, JSCContext* context)
      : shell_(shell), reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReplyResponder() override;
  void resolve(std::string json_text) override { answer(std::move(json_text), true); }
  void reject(std::string message) override { answer(std::move(message), false); }

 private:
  void answer(std::string text, bool ok);
  Shell* shell_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

class ShellChannel : public ChannelSink {
 public:
  ShellChannel(Shell* shell, std::uint32_t id) : shell_(shell), id_(id) {}
  std::optional<std::string> send(std::string json_text) override;

 private:
  Shell* shell_;
  std::uint32_t id_;
};

class ShellApp : public AppHandle {
 public:
  explicit ShellApp(Shell* shell) : shell_(shell) {}
  std::expected<std::filesystem::path, std::string> app_data_dir() const override { return application_data_dir(); }
  std::optional<std::filesystem::path> pick_folder() override;
  std::shared_ptr<ChannelSink> channel(std::uint32_t id) override { return std::make_shared<ShellChannel>(shell_, id); }

 private:
  Shell* shell_;
};

struct Shell {
  const CompiledConfig* config;
  const StateRegistry* states;
  ShellOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool view_handed_to_automation = false;
  std::string top_frame_key;
  std::shared_ptr<ShellApp> app;
  std::unique_ptr<UiQueue> queue;
};

ScriptReplyResponder::~ScriptReplyResponder() {
  if (!reply_) return;
  // Never answered (cannot happen through Reply): release on the UI thread.
  auto* reply = reply_;
  auto* context = context_;
  shell_->queue->post_task([reply, context] {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  });
}

void ScriptReplyResponder::answer(std::string text, bool ok) {
  WebKitScriptMessageReply* reply = reply_;
  JSCContext* context = context_;
  reply_ = nullptr;
  context_ = nullptr;
  auto deliver = [reply, context, text = std::move(text), ok] {
    if (ok) {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  if (on_ui_thread())
    deliver();
  else
    shell_->queue->post_task(std::move(deliver));
}

std::optional<std::string> ShellChannel::send(std::string json_text) {
  shell_->queue->post_channel_message(id_, std::move(json_text));
  return std::nullopt;
}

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

bool is_app_uri(const Shell* shell, const char* uri) {
  if (!uri) return false;
  std::string origin = shell->options.dev_server ? shell->config->dev_url : shell->config->app_origin + "/";
  return std::string_view(uri).starts_with(origin);
}

// The shell's own built-in commands (only those the access table grants ever run).
std::expected<Json, std::string> run_builtin(Shell* shell, std::string_view name, const Json& args) {
  GtkWindow* window = GTK_WINDOW(shell->window);
  if (name == "path.app_data_dir") {
    auto dir = application_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return Json(dir->string());
  }
  if (name == "path.home_dir") return Json(g_get_home_dir());
  if (name == "event.emit" || name == "event.listen") return Json();
  if (name == "window.title") return Json(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
  if (name == "window.inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return Json{{"height", height}, {"width", width}};
  }
  if (name == "window.is_maximized") return Json(static_cast<bool>(gtk_window_is_maximized(window)));
  if (name == "window.set_title") {
    if (!args.is_object() || !args.contains("title") || !args["title"].is_string())
      return std::unexpected<std::string>("window.set_title needs a title");
    gtk_window_set_title(window, args["title"].get<std::string>().c_str());
    return Json();
  }
  if (name == "window.set_size") return std::unexpected<std::string>("window.set_size is not supported");
  if (name == "webview.url") return Json(webkit_web_view_get_uri(shell->view) ? webkit_web_view_get_uri(shell->view) : "");
  if (name == "webview.list") return Json::array({shell->config->window.label});
  if (name == "webview.set_zoom") return std::unexpected<std::string>("webview.set_zoom is not supported");
  if (name == "app.name") return Json(shell->config->product_name);
  if (name == "app.version") return Json(shell->config->version);
  if (name == "app.identifier") return Json(shell->config->identifier);
  if (name == "image.window_icon_size") return Json{{"height", 16}, {"width", 16}};
  if (name == "resources.count") return Json(0);
  if (name == "menu.items" || name == "tray.icons") return Json::array();
  return std::unexpected("Command " + std::string(kBuiltinPrefix) + std::string(name) + " not found");
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  char* json = jsc_value_to_json(value, 0);
  // Arguments nested too deep are refused here, before anything copies or writes them (one level
  // more for the top-level document's envelope around the message).
  std::expected<Json, std::string> read = json ? read_json(json, kInvokeMessageDepthLimit + 1) : Json();
  g_free(json);
  if (!read) {
    webkit_script_message_reply_return_error_message(reply, read.error().c_str());
    return TRUE;
  }
  Json message = std::move(*read);
  // Only the top-level document's wrapped handler sends the key; the message is inside.
  bool top_frame = false;
  if (auto key = message.is_object() ? message.find(kFrameKeyField) : message.end();
      message.is_object() && key != message.end() && key->is_string() && *key == shell->top_frame_key) {
    top_frame = true;
    auto inner = message.find("message");
    message = inner != message.end() ? Json(std::move(*inner)) : Json();
  }
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "invalid invoke request");
    return TRUE;
  }
  InvokeRequest request;
  request.cmd = message["cmd"].get<std::string>();
  bool local = top_frame && is_app_uri(shell, webkit_web_view_get_uri(shell->view));
  // Built-in commands, and every command of a page of another origin, go through the access table.
  if (request.cmd.starts_with(kBuiltinPrefix) || !local) {
    if (!builtin_allowed(request.cmd, local ? PageContext::Local : PageContext::Remote, shell->config->window.label)) {
      webkit_script_message_reply_return_error_message(reply, not_allowed_text(request.cmd).c_str());
      return TRUE;
    }
    Json args = message.contains("args") ? message["args"] : Json::object();
    auto result = run_builtin(shell, std::string_view(request.cmd).substr(kBuiltinPrefix.size()), args);
    if (result) {
      JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), json_text(*result).c_str());
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
    } else {
      webkit_script_message_reply_return_error_message(reply, result.error().c_str());
    }
    return TRUE;
  }
  if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_array()) {
    BytesPayload payload;
    for (const auto& b : *bytes) payload.bytes.push_back(b.is_number_unsigned() ? b.get<std::uint8_t>() : 0);
    request.payload = std::move(payload);
  } else if (auto args = message.find("args"); args != message.end()) {
    request.payload = std::move(*args);
  } else {
    request.payload = Json::object();
  }
  request.app = shell->app;
  request.reply = Reply(std::make_shared<ScriptReplyResponder>(shell, reply, jsc_value_get_context(value)), request.cmd);
  if (!dispatch_command(request, *shell->states)) request.reply.reject(command_not_found_text(request.cmd));
  return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse served = serve_asset(*shell->config->assets, path ? path : "/", shell->config->policy,
                                     shell->config->app_origin);
  GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(served.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : served.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(shell, uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->view_handed_to_automation) return nullptr;
  shell->view_handed_to_automation = true;
  return shell->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "ZANDREL");
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->window) gtk_widget_destroy(shell->window);
}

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
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (shell->options.automation) {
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
  g_signal_handlers_disconnect_by_func(clock, reinterpret_cast<gpointer>(on_after_paint), nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GdkFrameClock* clock = gtk_widget_get_frame_clock(top)) {
    g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_paint), nullptr);
    gtk_widget_queue_draw(top);
  }
}

void on_startup_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_startup_load_changed), nullptr);
  end_startup();
}

// The web view's own process ended before the page had loaded: the web view could not be set up.
void on_startup_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* prefix = startup_prefix.load();
  if (!prefix) return;
  std::string line = std::string(prefix) + "the web view's process ended while starting (" +
                     (reason == WEBKIT_WEB_PROCESS_CRASHED ? "it crashed" : "it was ended") + ")\n";
  write_stderr(line.data(), line.size());
  ::_exit(101);
}

gboolean drain_queue(gpointer data) {
  static_cast<Shell*>(data)->queue->drain();
  return G_SOURCE_REMOVE;
}

}  // namespace

int run_shell(const CompiledConfig& config, const StateRegistry& states, const ShellOptions& options) {
  if (!options.automation) {
    // Nothing outside the program may inspect or script its page.
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  } else {
    prctl(PR_SET_PDEATHSIG, SIGHUP);
  }
  begin_startup_stage(kShellBuildPrefix);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    std::fprintf(stderr, "Failed to setup app: cannot open display %s\n", display ? display : "(unset)");
    return 101;
  }

  auto* shell = new Shell{};  // lives until the process ends
  shell->config = &config;
  shell->states = &states;
  shell->options = options;
  shell->app = std::make_shared<ShellApp>(shell);
  shell->queue = std::make_unique<UiQueue>(
      [shell](const std::string& batch_json, std::function<void()> delivered) {
        // The batch goes as an argument, not as script text: the page reads it as a string,
        // without parsing megabytes of script first. The queue hears when the page has run it.
        if (!shell->view) return delivered();
        const char* end = nullptr;
        gchar* valid = g_utf8_validate(batch_json.data(), static_cast<gssize>(batch_json.size()), &end)
                           ? nullptr
                           : g_utf8_make_valid(batch_json.data(), static_cast<gssize>(batch_json.size()));
        GVariantDict args;
        g_variant_dict_init(&args, nullptr);
        g_variant_dict_insert_value(&args, "batch", g_variant_new_string(valid ? valid : batch_json.c_str()));
        GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
        auto* done = new std::function<void()>(std::move(delivered));
        webkit_web_view_call_async_javascript_function(
            shell->view, UiQueue::kDeliverBody, -1, arguments, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
              std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
              GError* error = nullptr;
              if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error))
                g_object_unref(value);
              g_clear_error(&error);
              (*done)();
            },
            done);
        g_variant_unref(arguments);
        g_free(valid);
      },
      [shell] { g_idle_add_full(G_PRIORITY_DEFAULT, drain_queue, shell, nullptr); });

  WebKitWebContext* context = make_context(shell);
  if (!context) {
    std::fprintf(stderr, "error while running ZANDREL: the web view runtime could not be created\n");
    return 101;
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto key = random_key();
  if (!key) {
    std::fprintf(stderr, "error while running ZANDREL: the system's random source is not available\n");
    return 101;
  }
  shell->top_frame_key = std::move(*key);
  std::string wrapper = top_frame_script(shell->top_frame_key);
  WebKitUserScript* top_frame_only = webkit_user_script_new(wrapper.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, top_frame_only);
  webkit_user_script_unref(top_frame_only);
  g_signal_connect(content, "script-message-with-reply-received::zandrel", G_CALLBACK(on_script_message), shell);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr)) {
    std::fprintf(stderr, "error while running ZANDREL: the invoke bridge could not be registered\n");
    return 101;
  }

  begin_startup_stage(kSetupPrefix);
  const WindowConfig& w = config.window;
  shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(shell->window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(shell->window), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(shell->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (w.center) gtk_window_set_position(GTK_WINDOW(shell->window), GTK_WIN_POS_CENTER);
  if (config.window_icon_rgba) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(config.window_icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4,
                                               nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(shell->window), icon);
    g_object_unref(icon);
  }
  g_signal_connect(shell->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                             content, "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                             nullptr));
  if (!shell->view) {
    std::fprintf(stderr, "Failed to setup app: the web view could not be created\n");
    return 101;
  }
  g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
  g_signal_connect(shell->view, "close", G_CALLBACK(on_view_close), shell);
  g_signal_connect(shell->view, "load-changed", G_CALLBACK(on_startup_load_changed), nullptr);
  g_signal_connect(shell->view, "web-process-terminated", G_CALLBACK(on_startup_process_ended), nullptr);
  if (g_getenv("ZANDREL_TRACE_STARTUP")) g_signal_connect(shell->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));

  std::string start = options.dev_server ? config.dev_url : config.app_origin + "/";
  webkit_web_view_load_uri(shell->view, start.c_str());
  gtk_widget_show_all(shell->window);
  gtk_main();
  return 0;
}

}  // namespace zandrel
