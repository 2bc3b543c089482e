#pragma once
// Binding a command's arguments by key, with the binding and channel error texts.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/request.h"
#include "commands/state_registry.h"

namespace zandrel {

enum class ArgKind { String, OptionalString, Boolean, StringArray, AnyJson, Channel };
enum class Supplied { App, Project, Task, Cancel };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// One parameter of a command in binding order: a JSON argument or a supplied value.
using Param = std::variant<ArgSpec, Supplied>;

// A bound channel: sends messages to the page's handler of that channel number.
class Channel {
 public:
  Channel(std::uint32_t id, std::shared_ptr<ChannelSink> sink) : id_(id), sink_(std::move(sink)) {}
  std::uint32_t id() const { return id_; }
  // Answers the shell's error text when the message cannot be delivered.
  std::optional<std::string> send(const Json& message) const;

 private:
  std::uint32_t id_;
  std::shared_ptr<ChannelSink> sink_;
};

using BoundValue = std::variant<std::monostate, std::string, bool, std::vector<std::string>, Json, Channel>;

// The arguments, states and handle of one call, bound in the order of its table line.
class BoundArgs {
 public:
  BoundArgs(std::shared_ptr<AppHandle> app, const StateRegistry& states) : app_(std::move(app)), states_(&states) {}

  const std::string& str(std::string_view key) const;
  std::optional<std::string> opt_str(std::string_view key) const;
  bool boolean(std::string_view key) const;
  const std::vector<std::string>& strings(std::string_view key) const;
  const Json& json(std::string_view key) const;
  const Channel& channel(std::string_view key) const;

  AppHandle& app() const { return *app_; }
  std::shared_ptr<AppHandle> app_ptr() const { return app_; }
  // A managed state that the command's table line supplies.
  template <class State>
  State& state() const {
    return states_->get<State>();
  }

  void add(std::string_view key, BoundValue value) { values_.emplace_back(key, std::move(value)); }

 private:
  const BoundValue& find(std::string_view key) const;
  std::shared_ptr<AppHandle> app_;
  const StateRegistry* states_;
  std::vector<std::pair<std::string_view, BoundValue>> values_;
};

// Binds every parameter in order; the first failing argument's error text, unchanged.
std::expected<BoundArgs, std::string> bind_arguments(std::string_view command, const std::vector<Param>& params,
                                                     const InvokeRequest& request, const StateRegistry& states);

// Binds one JSON argument (exposed for tests).
std::expected<BoundValue, std::string> bind_argument(std::string_view command, const ArgSpec& spec,
                                                     const std::variant<Json, BytesPayload>& payload,
                                                     AppHandle* app);

// The channel number of "__CHANNEL__:" + decimal u32 with an optional "+", or nothing.
std::optional<std::uint32_t> parse_channel_value(std::string_view text);

}  // namespace zandrel
