#pragma once
// The application handle that commands receive: where the application-data folder is, the
// folder picker, and the per-call channels back to the page; and the answer path of one call.
// The window and the headless driver each provide them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zandrel {

// One per-call channel: delivers messages to the page's handler of that channel, in order.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  // Sends one message (JSON text). Answers an error text when it cannot be delivered.
  virtual std::optional<std::string> send(std::string json_text) = 0;
};

// Delivers the answer of one call (implemented by the window's bridge, the headless driver, tests).
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(std::string json_text) = 0;
  virtual void reject(std::string message) = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The application-data folder (named after the identifier), or the resolver's error text.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
  // Shows the folder picker on the UI thread; no value when cancelled or failed.
  virtual std::optional<std::filesystem::path> pick_folder() = 0;
  // The channel with this number of the page that made the call.
  virtual std::shared_ptr<ChannelSink> channel(std::uint32_t id) = 0;
};

}  // namespace zandrel
