/*
 * Starts the native side. It ignores the file-size signal, raises the open-file limit, parses the
 * command line and registers the managed states. It then builds the compiled configuration on a
 * helper thread with an 8 MiB stack, draws a random key, and hands the shell a setup whose asset
 * server and message handler read the configuration and bridge by reference. The states,
 * configuration and bridge are allocated with new and never freed, so those references stay valid
 * for the rest of the process. Each failure before the shell starts prints one line to stderr and
 * returns 2 for a refused option or 101 otherwise.
 */
#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge.h"
#include "app/managed_states.h"
#include "config/app_config.h"
#include "config/asset_server.h"
#include "config/window_icon.h"
#include "platform/files.h"
#include "platform/random_key.h"
#include "platform/shell.h"
#include "platform/sys_error.h"

namespace zandrel {
namespace {

// Stack size of the configuration thread: 8 * 1024 * 1024 = 8388608 bytes, the "8MiB" named in the
// message printed when the thread cannot be created.
constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

// Shared with the thread through a pointer: the table to build from, and the slot for the result,
// which stays empty when building fails.
struct ConfigJob {
  const AssetTable* assets;
  std::optional<CompiledConfig> config;
};

// Has the signature pthread_create needs. Every exception is caught so none leaves the thread; any
// failure becomes an empty config, which run checks after the join.
void* build_app_config_on_thread(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  try {
    job->config = build_app_config(*job->assets, kWindowIconRgba);
  } catch (...) {
    job->config.reset();
  }
  return nullptr;
}

// The shell's values: the window, the app's own origin and the bridge.
ShellSetup shell_setup(const CompiledConfig& config, const ShellOptions& options, const Bridge& bridge,
                       const std::string& page_prefix) {
  ShellSetup setup;
  setup.options = options;
  setup.application_name = config.product_name;
  const WindowConfig& w = config.window;
  setup.window = WindowDescription{w.title, w.width, w.height, w.min_width, w.min_height, w.center,
                                   config.window_icon_rgba};
  setup.scheme = config.app_origin.substr(0, config.app_origin.find(':'));
  setup.start_url = page_prefix;
  setup.page_prefix = page_prefix;
  setup.handler_name = std::string(kBridgeHandlerName);
  setup.top_frame_script = bridge.script();
  // Captures config by reference, so the config must outlive the shell; run's heap copy, never
  // freed, keeps it alive.
  setup.serve = [&config](std::string_view path) {
    return serve_asset(*config.assets, path, config.policy, config.app_origin);
  };
  // Also by reference: the bridge must stay alive as long as the shell can post messages, which
  // run's never-freed allocation provides.
  setup.on_message = [&bridge](ShellWindow& window, const PostedMessage& message, std::shared_ptr<Responder> reply) {
    bridge.on_message(window, message, std::move(reply));
  };
  return setup;
}

}  // namespace

// Scans every argument after the program name. Only the two exact switches count and any other
// argument is ignored. The first switch the build does not allow ends the scan with its message,
// and repeating an allowed switch just sets its flag again.
std::expected<ShellOptions, std::string> parse_options(int argc, char** argv, AllowedOptions allowed) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--automation") {
      if (!allowed.automation)
        return std::unexpected(std::string(
            "--automation is not available in this build: only the test build (scripts/build.sh) allows WebDriver "
            "automation"));
      options.automation = true;
    } else if (arg == "--dev-server") {
      if (!allowed.dev_server)
        return std::unexpected(std::string(
            "--dev-server is not available in this build: it needs a build configured with ZANDREL_DEV_SERVER"));
      options.dev_server = true;
    }
  }
  return options;
}

int run(int argc, char** argv) {
  ignore_file_size_signal();
  raise_open_file_limit();
  auto options = parse_options(argc, argv, kBuildAllows);
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().c_str());
    return 2;
  }
  // The states live until the process ends; spawned tasks may still hold them at exit.
  auto* states = new StateRegistry();
  if (!register_managed_states(*states)) {
    std::fprintf(stderr, "error while running ZANDREL: a managed state was registered twice\n");
    return 101;
  }

  // The job lives in this frame; pthread_join below waits for the thread to finish, so the
  // thread's pointer to it is not used after run moves on.
  ConfigJob job{&embedded_asset_table(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The stack size is set before pthread_create, which is what applies it to the new thread.
  pthread_attr_setstacksize(&attr, kConfigStackBytes);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, build_app_config_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", system_error_text(err).c_str());
    return 101;
  }
  pthread_setname_np(thread, "generated-config");
  // The join must come before job.config is read, because only then is the thread's write to it
  // finished.
  pthread_join(thread, nullptr);
  if (!job.config) {
    std::fprintf(stderr, "the generated configuration failed during its creation\n");
    return 101;
  }
  auto key = random_key();
  if (!key) {
    std::fprintf(stderr, "error while running ZANDREL: the system's random source is not available\n");
    return 101;
  }
  // Like the states, the configuration and the bridge are held until the process ends.
  auto* config = new CompiledConfig(std::move(*job.config));
  std::string page_prefix = options->dev_server ? config->dev_url : config->app_origin + "/";
  auto* bridge = new Bridge(*config, *states, page_prefix, std::move(*key));
  return run_shell(shell_setup(*config, *options, *bridge, page_prefix));
}

}  // namespace zandrel
