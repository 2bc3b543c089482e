#pragma once
// The shell's own built-in command sets and the access table that grants them to the front end.
// The program's 27 commands never go through this table.
#include <string>
#include <string_view>
#include <vector>

namespace zandrel {

// Built-in commands are named "shell:" + set + "." + command, for example "shell:window.title".
inline constexpr std::string_view kBuiltinPrefix = "shell:";

enum class PageContext { Local, Remote };

struct Grant {
  PageContext context;         // only local pages (the app's own origin) are granted anything
  std::string window_pattern;  // a glob matched against the calling window's label
};

struct BuiltinCommand {
  std::string_view name;  // full name without the prefix, e.g. "window.title"
  bool reads;             // part of its set's default permission set
};

// Every built-in command of the nine sets, in set order: path, event, window, webview, app, image,
// resources, menu, tray.
const std::vector<BuiltinCommand>& builtin_commands();

// The resolved table: every command that the default permission sets allow, with its grant.
struct AccessEntry {
  std::string command;  // full name with the prefix
  std::vector<Grant> grants;
};
const std::vector<AccessEntry>& shell_access_list();

// Whether a built-in command may run for a call from this kind of page and window.
bool builtin_allowed(std::string_view full_name, PageContext context, std::string_view window_label);

// "Command " + name + " not allowed by ACL".
std::string not_allowed_text(std::string_view name);

// Glob match with "*" and "?".
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace zandrel
