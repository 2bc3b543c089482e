#pragma once
#include <expected>
#include <string>

#include "platform/shell.h"

namespace zandrel {

// The start options a build accepts: WebDriver automation only in the test build, the development
// server only in a build configured for it.
struct AllowedOptions {
  bool automation = false;
  bool dev_server = false;
};

inline constexpr AllowedOptions kBuildAllows{
#ifdef ZANDREL_AUTOMATION
    true,
#else
    false,
#endif
#ifdef ZANDREL_DEV_SERVER
    true,
#else
    false,
#endif
};

// The shell options from the command line; a switch that this build does not allow is refused
// with a message instead of being dropped. Other arguments are left alone.
std::expected<ShellOptions, std::string> parse_options(int argc, char** argv, AllowedOptions allowed);

// The start-up of the native side: states, configuration, shell; answers the exit code.
int run(int argc, char** argv);

}  // namespace zandrel
