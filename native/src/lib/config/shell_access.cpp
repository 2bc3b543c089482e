/*
 * Turns a fixed list of built-in commands into an access table and answers whether a call may run
 * one. shell_access_list keeps only the commands flagged as reads, adds the prefix to their names
 * and gives each one a single grant for local pages in windows matching "main". builtin_allowed
 * finds the name in that table and tests each of its grants with glob_match. Both lists are
 * function-local statics, built on first use.
 */
#include "config/shell_access.h"

namespace zandrel {

const std::vector<BuiltinCommand>& builtin_commands() {
  static const std::vector<BuiltinCommand> commands = {
      {"path.app_data_dir", true},   {"path.home_dir", true},
      {"event.emit", true},          {"event.listen", true},
      {"window.title", true},        {"window.inner_size", true}, {"window.is_maximized", true},
      {"window.set_title", false},   {"window.set_size", false},
      {"webview.url", true},         {"webview.list", true},      {"webview.set_zoom", false},
      {"app.name", true},            {"app.version", true},       {"app.identifier", true},
      {"image.window_icon_size", true},
      {"resources.count", true},     {"resources.close", false},
      {"menu.items", true},          {"menu.set_items", false},
      {"tray.icons", true},          {"tray.set_icon", false},
  };
  return commands;
}

const std::vector<AccessEntry>& shell_access_list() {
  static const std::vector<AccessEntry> table = [] {
    std::vector<AccessEntry> out;
    for (const auto& command : builtin_commands()) {
      // Commands without the reads flag, such as window.set_title, get no entry, so
      // builtin_allowed refuses them for every page and window.
      if (!command.reads) continue;
      out.push_back({std::string(kBuiltinPrefix) + std::string(command.name), {Grant{PageContext::Local, "main"}}});
    }
    return out;
  }();
  return table;
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // star is the position of the last '*' met, and mark is where its match in the text currently
  // ends. On a mismatch after a '*', the star takes one more character and matching restarts
  // behind it. Example: "m*n" against "main" lets '*' cover "", then "a", then "ai" before 'n'
  // matches 'n'.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool builtin_allowed(std::string_view full_name, PageContext context, std::string_view window_label) {
  for (const auto& entry : shell_access_list()) {
    if (entry.command != full_name) continue;
    for (const auto& grant : entry.grants)
      if (grant.context == context && glob_match(grant.window_pattern, window_label)) return true;
    // Only the first entry with a matching name is consulted.
    return false;
  }
  return false;
}

std::string not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

}  // namespace zandrel
