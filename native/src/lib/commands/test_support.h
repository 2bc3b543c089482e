#pragma once
// Test doubles for the command layer: a responder that records its one answer, and an
// application handle with a chosen data folder and picker answer that records channel messages.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "commands/state_registry.h"
#include "platform/app_handle.h"

namespace zandrel::testing {

struct Answer {
  bool ok = false;
  std::string text;  // JSON text when ok, else the message
  int count = 0;
};

class RecordingResponder : public Responder {
 public:
  void resolve(std::string json_text) override { record(true, std::move(json_text)); }
  void reject(std::string message) override { record(false, std::move(message)); }
  Answer wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return answer_.count > 0; });
    return answer_;
  }
  Answer peek() {
    std::lock_guard lock(mutex_);
    return answer_;
  }

 private:
  void record(bool ok, std::string text) {
    std::lock_guard lock(mutex_);
    answer_.ok = ok;
    answer_.text = std::move(text);
    ++answer_.count;
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  Answer answer_;
};

class RecordingChannel : public ChannelSink {
 public:
  std::optional<std::string> send(std::string json_text) override {
    std::lock_guard lock(mutex);
    messages.push_back(std::move(json_text));
    return std::nullopt;
  }
  std::mutex mutex;
  std::vector<std::string> messages;
};

class TestApp : public AppHandle {
 public:
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> picked;
  std::shared_ptr<RecordingChannel> channel_sink = std::make_shared<RecordingChannel>();

  std::expected<std::filesystem::path, std::string> app_data_dir() const override {
    if (data_dir) return *data_dir;
    return std::unexpected<std::string>("unknown path");
  }
  std::optional<std::filesystem::path> pick_folder() override { return picked; }
  std::shared_ptr<ChannelSink> channel(std::uint32_t) override { return channel_sink; }
};

// Runs one command of the table behind `find` through dispatch_command and waits for its answer.
inline Answer call_through(FindCommand find, const StateRegistry& states, std::shared_ptr<AppHandle> app,
                           const std::string& cmd, Json args = Json::object()) {
  auto responder = std::make_shared<RecordingResponder>();
  InvokeRequest request;
  request.cmd = cmd;
  request.payload = std::move(args);
  request.app = std::move(app);
  request.reply = Reply(responder, cmd);
  if (!dispatch_command(request, find, states)) return Answer{false, command_not_found_text(cmd), 1};
  return responder->wait();
}

}  // namespace zandrel::testing
