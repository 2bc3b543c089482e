#pragma once
// The invoke bridge, above the platform's message handler: the script that wraps the handler in
// the top-level document, the envelope of its messages with this run's key, and where each
// message goes (a built-in command through the access table, or the command table). A platform
// backend only carries the messages (see platform/shell.h).
#include <memory>
#include <string>
#include <string_view>

#include "commands/state_registry.h"
#include "config/app_config.h"
#include "platform/shell.h"

namespace zandrel {

inline constexpr std::string_view kBridgeHandlerName = "zandrel";

// The message handler is visible in every frame of the page, and the web view does not say which
// frame posted a message. This script, injected into the top-level document only and before the
// page's own scripts, wraps the handler there: each message goes as one string, the run's key
// followed by the JSON text of a one-element array that holds the message. Messages without the
// key come from a frame and are judged like a page of another origin. A value that JSON cannot
// write is posted as it is, and so judged the same way.
std::string top_frame_script(std::string_view handler_name, std::string_view key);

class Bridge {
 public:
  // `key` is this run's secret (platform/random_key.h); `page_prefix` the address prefix of the
  // app's own pages.
  Bridge(const CompiledConfig& config, const StateRegistry& states, std::string page_prefix, std::string key)
      : config_(&config), states_(&states), page_prefix_(std::move(page_prefix)), key_(std::move(key)) {}

  std::string script() const { return top_frame_script(kBridgeHandlerName, key_); }

  // One message posted to the handler (on the UI thread); answered through `reply`.
  void on_message(ShellWindow& window, const PostedMessage& posted, std::shared_ptr<Responder> reply) const;

 private:
  const CompiledConfig* config_;
  const StateRegistry* states_;
  std::string page_prefix_;
  std::string key_;
};

}  // namespace zandrel
