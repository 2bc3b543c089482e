#pragma once
// Start-up failures inside the toolkit: GLib ends the process with a trap on a fatal error (a
// thread or helper process that it cannot create), and the web view's runtime aborts when it
// cannot create a thread. Until the page has loaded, both end the program with exit code 101
// and a message that starts with the prefix of the current start-up stage.
#include <cstddef>

namespace zandrel::gtk_startup {

inline constexpr const char* kShellBuildPrefix = "error while running ZANDREL: ";
inline constexpr const char* kSetupPrefix = "Failed to setup app: ";

// Enters a stage: fatal toolkit errors from now on are reported with `prefix`.
void begin_stage(const char* prefix);
// The page has loaded: fatal errors take their usual course again.
void end();
// The prefix of the current stage, or null once the start-up has ended.
const char* current_prefix();
// Writes to standard error without allocating (also from a signal handler).
void write_stderr(const char* text, std::size_t length);

}  // namespace zandrel::gtk_startup
