#pragma once
// The shell's own built-in commands ("shell:" + set + "." + command), run for the page on the UI
// thread. Only those that the access table grants ever run (see config/shell_access.h).
#include <expected>
#include <string>
#include <string_view>

#include "commands/json.h"
#include "config/app_config.h"
#include "platform/shell.h"

namespace zandrel {

// `name` without the prefix, e.g. "window.title".
std::expected<Json, std::string> run_builtin(ShellWindow& window, const CompiledConfig& config, std::string_view name,
                                             const Json& args);

}  // namespace zandrel
