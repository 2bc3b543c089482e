#pragma once
// Work posted to the UI thread from any thread, drained in order in one idle callback. Channel
// messages that follow each other are delivered to the page as one batch; an answer queued after
// a call's channel messages reaches the page after them. One batch is on its way to the page at a
// time: what comes meanwhile waits, in order, and goes in the next batch once the page has taken
// the last one, so that a fast stream never queues work ahead of the reader's input. With pacing,
// a batch of a stream's messages also waits until a short gap has passed since the last one went:
// every batch costs the page a round trip of its own, and the page takes streamed text in only a
// few times a second.
#include <atomic>
#include <chrono>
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

  using Clock = std::chrono::steady_clock;
  struct Pacing {
    std::chrono::milliseconds gap{0};
    // Arranges one call of drain_held() on the UI thread after the delay.
    std::function<void(std::chrono::milliseconds delay)> schedule_after;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  UiQueue(DeliverBatch deliver, Schedule schedule);
  UiQueue(DeliverBatch deliver, Schedule schedule, Pacing pacing);

  // The gap the window's queue keeps between two batches of a stream.
  static constexpr std::chrono::milliseconds kStreamGap{32};

  // A message longer than kLongText goes as pieces (below), then [channel, null, number] in its
  // place, for the page to read the pieces numbered so as the message.
  void post_channel_message(std::uint32_t channel, std::string json_text);
  void post_task(std::function<void()> task);
  // An answer longer than kLongText: its JSON text goes as pieces, then `reply` runs with their
  // number, which it gives the page as the answer.
  void post_long_answer(std::string_view json_text, std::function<void(std::uint32_t number)> reply);
  // On the UI thread.
  void drain();
  // On the UI thread, once the delay a held drain asked for has passed.
  void drain_held();

  // The body of the async function that hands a batch to the page, called with the batch's JSON
  // text as its argument `batch`; it ends once the page has read the batch. The page parses the
  // text (a long one in slices): evaluated as a script literal instead, a member named "__proto__"
  // would set the object's prototype and vanish from the value, and a long batch would be parsed
  // twice, once as script and once as JSON.
  static constexpr const char* kDeliverBody = "return window.__zandrelDeliver&&window.__zandrelDeliver(batch);";
  // A batch holds at most this many bytes of messages, so that the page can draw between two parts
  // of a long run of messages; a longer message goes in pieces (below).
  static constexpr std::size_t kBatchBytes = 256 * 1024;

  // The JSON text of a batch of [channel, message] pairs (a long message's stand-in, "null,N",
  // makes [channel, null, N]).
  static std::string batch_json(const std::vector<std::pair<std::uint32_t, std::string>>& batch);

  // Handing the page ten megabytes at once would hold the UI thread (and every frame of the window)
  // for the whole copy. A text longer than this...
  static constexpr std::size_t kLongText = kBatchBytes;
  // ...goes in pieces of at most this many of its bytes, cut between two characters...
  static constexpr std::size_t kPieceBytes = 192 * 1024;
  // ...each a message [number, "piece"] of this channel, which is never a call's: the page numbers
  // its channels from 1. The window draws between two pieces.
  static constexpr std::uint32_t kPieceChannel = 0;
  // The messages that carry `json_text` as the long text `number`, in order.
  static std::vector<std::string> text_pieces(std::uint32_t number, std::string_view json_text);

 private:
  struct Item {
    std::uint32_t channel = 0;
    std::string message;
    std::function<void()> task;  // empty for a channel message
  };
  void push(Item item);
  // Whether `items` are only a stream's messages, too few to fill a batch, to hold back until
  // the gap since the last batch has passed; the time left, or zero.
  std::chrono::milliseconds hold_back(const std::vector<Item>& items) const;
  void push_all(std::vector<Item> items);
  // The items that carry a long text as pieces, and the text's number.
  std::pair<std::vector<Item>, std::uint32_t> pieces_of(std::string_view json_text);
  void delivered();

  DeliverBatch deliver_;
  Schedule schedule_;
  std::mutex mutex_;
  std::vector<Item> items_;
  bool scheduled_ = false;
  bool in_flight_ = false;  // a batch was handed over and the page has not taken it yet
  std::atomic<std::uint32_t> next_long_{1};
  Pacing pacing_;
  Clock::time_point last_handed_{};  // when the last batch went
  bool holding_ = false;             // a drain_held() is arranged
};

}  // namespace zandrel
