#pragma once
// Work posted to the UI thread from any thread, drained in order in one idle callback. Channel
// messages that follow each other are delivered to the page as one batch; an answer queued after
// a call's channel messages reaches the page after them. One batch is on its way to the page at a
// time: what comes meanwhile waits, in order, and goes in the next batch once the page has taken
// the last one, so that a fast stream never queues work ahead of the reader's input.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zandrel {

class UiQueue {
 public:
  // Takes the JSON text of a batch of [channel, message] pairs, for the page's delivery function,
  // and a function to call on the UI thread, at once or later, once the page has taken it.
  using DeliverBatch = std::function<void(const std::string& batch_json, std::function<void()> delivered)>;
  using Schedule = std::function<void()>;  // arranges one call of drain() on the UI thread

  UiQueue(DeliverBatch deliver, Schedule schedule) : deliver_(std::move(deliver)), schedule_(std::move(schedule)) {}

  void post_channel_message(std::uint32_t channel, std::string json_text);
  void post_task(std::function<void()> task);
  // On the UI thread.
  void drain();

  // The body of the async function that hands a batch to the page, called with the batch's JSON
  // text as its argument `batch`; it ends once the page has read the batch. The page parses the
  // text (a long one in slices): evaluated as a script literal instead, a member named "__proto__"
  // would set the object's prototype and vanish from the value, and a long batch would be parsed
  // twice, once as script and once as JSON.
  static constexpr const char* kDeliverBody = "return window.__zandrelDeliver&&window.__zandrelDeliver(batch);";
  // A batch holds at most this many bytes of messages, so that the page can draw between two parts
  // of a long run of messages; a longer message is a batch of its own.
  static constexpr std::size_t kBatchBytes = 256 * 1024;

  // The JSON text of a batch of [channel, message] pairs.
  static std::string batch_json(const std::vector<std::pair<std::uint32_t, std::string>>& batch);

 private:
  struct Item {
    std::uint32_t channel = 0;
    std::string message;
    std::function<void()> task;  // empty for a channel message
  };
  void push(Item item);
  void delivered();

  DeliverBatch deliver_;
  Schedule schedule_;
  std::mutex mutex_;
  std::vector<Item> items_;
  bool scheduled_ = false;
  bool in_flight_ = false;  // a batch was handed over and the page has not taken it yet
};

}  // namespace zandrel
