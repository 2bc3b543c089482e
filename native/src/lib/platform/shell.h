#pragma once
// The desktop shell: event loop, the main window with its web view, the app's own origin and the
// page's message handler. It knows nothing of the program: the start-up hands it, as values, the
// window's description, what its origin serves, the script of the top-level document and the
// function that answers each message. Each platform implements run_shell once (shell_gtk.cpp).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/app_handle.h"

namespace zandrel {

struct ShellOptions {
  bool automation = false;  // allow a WebDriver session to drive the window (test builds only)
  bool dev_server = false;  // load the front end from the development server
};

struct WindowDescription {
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool center = false;
  const unsigned char* icon_rgba = nullptr;  // 16 x 16 pixels, or none
};

// What the app's own origin answers for one request.
struct PageResponse {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// What a message of the page may ask of the window; only on the UI thread.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual std::string title() const = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual std::pair<int, int> inner_size() const = 0;  // width, height
  virtual bool is_maximized() const = 0;
  virtual std::string page_url() const = 0;  // the address of the top-level document
  // The handle that the page's commands receive.
  virtual std::shared_ptr<AppHandle> app() const = 0;
};

// One message posted to the page's handler, valid during the call: the string that was posted,
// or else the value written as JSON text (none when it cannot be written).
struct PostedMessage {
  bool is_string = false;
  bool has_text = false;
  std::string_view text;
};

struct ShellSetup {
  ShellOptions options;
  std::string application_name;  // what a WebDriver session is told
  WindowDescription window;
  std::string scheme;       // the app's own URI scheme, served by `serve`
  std::string start_url;    // the page loaded first
  std::string page_prefix;  // the app's own pages: navigation elsewhere is refused
  std::string handler_name;      // the page's message handler (window.webkit.messageHandlers.NAME)
  std::string top_frame_script;  // injected into the top-level document only, before its own scripts
  // A request under `scheme`: its path without query and fragment.
  std::function<PageResponse(std::string_view path)> serve;
  // Every message posted to the handler, on the UI thread; answered through the responder, at
  // once or later from any thread.
  std::function<void(ShellWindow& window, const PostedMessage& message, std::shared_ptr<Responder> reply)> on_message;
};

// Runs until the main window is closed; answers the process's exit code. Failures before the
// window is shown write their message to standard error and answer 101.
int run_shell(ShellSetup setup);

}  // namespace zandrel
