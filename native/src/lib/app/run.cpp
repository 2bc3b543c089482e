#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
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

ShellOptions parse_options(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
#ifdef ZANDREL_AUTOMATION
    if (arg == "--automation") options.automation = true;
#endif
#ifdef ZANDREL_DEV_SERVER
    if (arg == "--dev-server") options.dev_server = true;
#endif
    (void)arg;
  }
  return options;
}

}  // namespace

int run(int argc, char** argv) {
  ignore_file_size_signal();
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
  return run_shell(*job.config, *states, parse_options(argc, argv));
}

}  // namespace zandrel
