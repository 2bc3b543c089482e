// What the bridge costs over a bare message handler (figures printed, nothing asserted). Both run
// the same page in the real GTK shell, each in a process of its own, several times in turn:
//   bare    the page posts its message object; the handler reads its JSON and dispatches it
//   bridge  the top-level document's wrapped handler, its envelope and key, and the bridge's routing
// The page makes 2,000 invoke round trips one after the other, then 1,000 at once, of a command
// answered on the UI thread (task_changes without a task). Needs a display (xvfb-run -a ...).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge.h"
#include "app/command_table.h"
#include "app/managed_states.h"
#include "config/app_config.h"
#include "config/window_icon.h"
#include "platform/random_key.h"

using namespace zandrel;

namespace {

constexpr int kRuns = 5;
constexpr std::string_view kPrefix = "zandrel://localhost/";

constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8"><title>bridge</title><script>
const handler = () => window.webkit.messageHandlers.zandrel;
const call = () => handler().postMessage({cmd: 'task_changes', args: {}});
(async () => {
  for (let i = 0; i < 200; i++) await call();
  const n = 2000;
  let t = performance.now();
  for (let i = 0; i < n; i++) await call();
  const sequentialMs = performance.now() - t;
  t = performance.now();
  await Promise.all(Array.from({length: 1000}, call));
  const parallelMs = performance.now() - t;
  handler().postMessage({cmd: 'bench_result', args: {sequentialUs: sequentialMs / n * 1000, parallelMs}});
})();
</script>)";

// The page's last message carries its figures: printed as they are, and the process ends.
void finish_if_result(const PostedMessage& message) {
  if (!message.has_text || message.text.find("bench_result") == std::string_view::npos) return;
  std::string_view text = message.text;
  auto args = text.find("\"args\":");
  auto end = text.find('}', args);
  std::string figures(text.substr(args + 7, end - args - 6));
  std::printf("%s\n", figures.c_str());
  std::fflush(stdout);
  ::_exit(0);
}

// The handler before there was a bridge: the message's JSON, read and dispatched.
void bare_handler(const StateRegistry& states, ShellWindow& window, const PostedMessage& message,
                  std::shared_ptr<Responder> reply) {
  auto read = read_json(message.has_text ? message.text : "null", kInvokeMessageDepthLimit);
  if (!read || !read->is_object() || !read->contains("cmd") || !(*read)["cmd"].is_string()) {
    reply->reject("invalid invoke request");
    return;
  }
  InvokeRequest request;
  request.cmd = (*read)["cmd"].get<std::string>();
  if (auto args = read->find("args"); args != read->end()) request.payload = std::move(*args);
  request.app = window.app();
  request.reply = Reply(std::move(reply), request.cmd);
  if (!dispatch_command(request, states)) request.reply.reject(command_not_found_text(request.cmd));
}

int run_page(bool with_bridge) {
  auto* states = new StateRegistry();
  register_managed_states(*states);
  auto* config = new CompiledConfig(build_app_config(embedded_asset_table(), kWindowIconRgba));
  auto key = random_key();
  if (!key) return 1;
  auto* bridge = new Bridge(*config, *states, std::string(kPrefix), *key);

  ShellSetup setup;
  setup.application_name = config->product_name;
  setup.window = WindowDescription{"bridge", 800, 600, 400, 300, true, nullptr};
  setup.scheme = "zandrel";
  setup.start_url = std::string(kPrefix) + "index.html";
  setup.page_prefix = kPrefix;
  setup.handler_name = std::string(kBridgeHandlerName);
  setup.top_frame_script = with_bridge ? bridge->script() : "";
  setup.serve = [](std::string_view) {
    PageResponse page;
    page.content_type = "text/html";
    page.body.assign(kPage, kPage + std::char_traits<char>::length(kPage));
    return page;
  };
  if (with_bridge) {
    setup.on_message = [bridge](ShellWindow& window, const PostedMessage& message, std::shared_ptr<Responder> reply) {
      finish_if_result(message);
      bridge->on_message(window, message, std::move(reply));
    };
  } else {
    setup.on_message = [states](ShellWindow& window, const PostedMessage& message, std::shared_ptr<Responder> reply) {
      finish_if_result(message);
      bare_handler(*states, window, message, std::move(reply));
    };
  }
  return run_shell(std::move(setup));
}

struct Figures {
  double sequential_us = 0;
  double parallel_ms = 0;
};

bool run_child(const char* self, const char* mode, Figures& out) {
  std::string command = std::string(self) + " " + mode;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return false;
  char line[512] = {};
  bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  int status = ::pclose(pipe);
  if (!read || status != 0) return false;
  return std::sscanf(line, "{\"sequentialUs\":%lf,\"parallelMs\":%lf}", &out.sequential_us, &out.parallel_ms) == 2;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return run_page(std::string_view(argv[1]) == "bridge");
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "bridge_bench needs a display: xvfb-run -a %s\n", argv[0]);
    return 1;
  }
  // The web views keep their data in a folder of this run, removed at the end.
  std::string data = (std::filesystem::temp_directory_path() / "zandrel-bridge-bench-XXXXXX").string();
  if (!::mkdtemp(data.data())) return 1;
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  std::vector<double> bare_seq, bare_par, bridge_seq, bridge_par;
  bool ok = true;
  for (int run = 0; ok && run < kRuns; ++run) {
    Figures bare, bridged;
    ok = run_child(argv[0], "bare", bare) && run_child(argv[0], "bridge", bridged);
    bare_seq.push_back(bare.sequential_us);
    bare_par.push_back(bare.parallel_ms);
    bridge_seq.push_back(bridged.sequential_us);
    bridge_par.push_back(bridged.parallel_ms);
  }
  std::filesystem::remove_all(data);
  if (!ok) {
    std::fprintf(stderr, "a page of the benchmark did not report its figures\n");
    return 1;
  }
  double bs = median(bare_seq), bp = median(bare_par), rs = median(bridge_seq), rp = median(bridge_par);
  std::printf("invoke round trip, sequential (median of %d): bare handler %6.1f us, bridge %6.1f us, ratio %.2f\n",
              kRuns, bs, rs, rs / bs);
  std::printf("1,000 calls in parallel   (median of %d): bare handler %6.1f ms, bridge %6.1f ms, ratio %.2f\n", kRuns,
              bp, rp, rp / bp);
  return 0;
}
