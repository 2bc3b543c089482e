/*
 * Dispatches the shell's built-in commands by comparing the name against each known one in turn,
 * answering from the window, the compiled configuration or the platform's folders. A few names
 * answer fixed values: null for the event commands, empty arrays for menus and trays, a 16 by 16
 * icon size and a resource count of zero. Two names answer an error saying they are not supported,
 * and any other name gets a "not found" error with the prefix put back in front.
 */
#include "app/shell_builtins.h"

#include <cstdlib>

#include "config/shell_access.h"
#include "platform/app_data.h"

namespace zandrel {

std::expected<Json, std::string> run_builtin(ShellWindow& window, const CompiledConfig& config, std::string_view name,
                                             const Json& args) {
  if (name == "path.app_data_dir") {
    auto dir = application_data_dir();
    if (!dir) return std::unexpected(dir.error());
    return Json(dir->string());
  }
  if (name == "path.home_dir") return Json(home_dir());
  if (name == "event.emit" || name == "event.listen") return Json();
  if (name == "window.title") return Json(window.title());
  if (name == "window.inner_size") {
    auto [width, height] = window.inner_size();
    // Width and height come out of the pair by structured binding; the object is written with
    // height first.
    return Json{{"height", height}, {"width", width}};
  }
  if (name == "window.is_maximized") return Json(window.is_maximized());
  if (name == "window.set_title") {
    // Refuses args that are not an object holding a string "title", before the window is touched.
    if (!args.is_object() || !args.contains("title") || !args["title"].is_string())
      return std::unexpected<std::string>("window.set_title needs a title");
    window.set_title(args["title"].get<std::string>());
    return Json();
  }
  if (name == "window.set_size") return std::unexpected<std::string>("window.set_size is not supported");
  if (name == "webview.url") return Json(window.page_url());
  if (name == "webview.list") return Json::array({config.window.label});
  if (name == "webview.set_zoom") return std::unexpected<std::string>("webview.set_zoom is not supported");
  if (name == "app.name") return Json(config.product_name);
  if (name == "app.version") return Json(config.version);
  if (name == "app.identifier") return Json(config.identifier);
  if (name == "image.window_icon_size") return Json{{"height", 16}, {"width", 16}};
  if (name == "resources.count") return Json(0);
  if (name == "menu.items" || name == "tray.icons") return Json::array();
  return std::unexpected("Command " + std::string(kBuiltinPrefix) + std::string(name) + " not found");
}

}  // namespace zandrel
