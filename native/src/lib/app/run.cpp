#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/state_registry.h"
#include "config/app_config.h"
#include "config/window_icon.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/sys_error.h"

namespace zandrel {
namespace {

constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

struct ConfigJob {
  const AssetTable* assets;
  std::optional<CompiledConfig> config;
};

void* build_app_config_on_thread(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  try {
    job->config = build_app_config(*job->assets, kWindowIconRgba);
  } catch (...) {
    job->config.reset();
  }
  return nullptr;
}

}  // namespace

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

  ConfigJob job{&embedded_asset_table(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStackBytes);
  pthread_t thread;
  int err = pthread_create(&thread, &attr, build_app_config_on_thread, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", system_error_text(err).c_str());
    return 101;
  }
  pthread_setname_np(thread, "generated-config");
  pthread_join(thread, nullptr);
  if (!job.config) {
    std::fprintf(stderr, "the generated configuration failed during its creation\n");
    return 101;
  }
  return run_shell(*job.config, *states, *options);
}

}  // namespace zandrel
