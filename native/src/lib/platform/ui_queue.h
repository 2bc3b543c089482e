#pragma once
// Work posted to the UI thread from any thread, drained in order in one idle callback. Channel
// messages that follow each other are delivered to the page as one batch; an answer queued after
// a call's channel messages reaches the page after them.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zandrel {

class UiQueue {
 public:
  using DeliverBatch = std::function<void(const std::string& script)>;
  using Schedule = std::function<void()>;  // arranges one call of drain() on the UI thread

  UiQueue(DeliverBatch deliver, Schedule schedule) : deliver_(std::move(deliver)), schedule_(std::move(schedule)) {}

  void post_channel_message(std::uint32_t channel, std::string json_text);
  void post_task(std::function<void()> task);
  // On the UI thread.
  void drain();

  // The script that hands a batch of [channel, message] pairs to the page.
  static std::string batch_script(const std::vector<std::pair<std::uint32_t, std::string>>& batch);

 private:
  struct Item {
    std::uint32_t channel = 0;
    std::string message;
    std::function<void()> task;  // empty for a channel message
  };
  void push(Item item);

  DeliverBatch deliver_;
  Schedule schedule_;
  std::mutex mutex_;
  std::vector<Item> items_;
  bool scheduled_ = false;
};

}  // namespace zandrel
