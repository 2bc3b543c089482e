#pragma once
// The desktop shell: event loop, the main window with its web view, the app's own origin serving
// the embedded files, and the invoke bridge with its per-call channels.
#include "app/state_registry.h"
#include "config/app_config.h"

namespace zandrel {

struct ShellOptions {
  bool automation = false;  // allow a WebDriver session to drive the window (test builds only)
  bool dev_server = false;  // load the front end from the development server
};

// Runs until the main window is closed; answers the process's exit code. Failures before the
// window is shown write their message to standard error and answer 101.
int run_shell(const CompiledConfig& config, const StateRegistry& states, const ShellOptions& options);

}  // namespace zandrel
