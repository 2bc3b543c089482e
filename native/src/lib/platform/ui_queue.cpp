/*
 * Collects channel messages and tasks posted from any thread and hands them to the page from
 * drain() on the UI thread, in posting order. A post appends under mutex_ and calls schedule_
 * unless a drain is already arranged. drain() runs tasks inline and packs consecutive messages
 * into one batch for deliver_; the page's delivered() callback clears in_flight_ and arranges the
 * next drain. A long text is cut into numbered pieces on channel 0, queued ahead of the item that
 * refers to it, and pacing may hold a small stream batch back through schedule_after and
 * drain_held().
 */
#include "platform/ui_queue.h"

#include <algorithm>

#include "common/json_string.h"

namespace zandrel {

// With a default Pacing the gap is zero, so hold_back() never holds a batch.
UiQueue::UiQueue(DeliverBatch deliver, Schedule schedule) : UiQueue(std::move(deliver), std::move(schedule), Pacing{}) {}

UiQueue::UiQueue(DeliverBatch deliver, Schedule schedule, Pacing pacing)
    : deliver_(std::move(deliver)), schedule_(std::move(schedule)), pacing_(std::move(pacing)) {}

void UiQueue::push(Item item) {
  std::vector<Item> one;
  one.push_back(std::move(item));
  push_all(std::move(one));
}

// Example: with a gap of 32 ms and the last batch gone 10 ms ago, a small stream batch waits 22
// ms; after 40 ms it goes at once. A task, a piece or a full batch's worth of bytes is never held.
std::chrono::milliseconds UiQueue::hold_back(const std::vector<Item>& items) const {
  if (pacing_.gap.count() <= 0 || !pacing_.schedule_after || items.empty()) return std::chrono::milliseconds{0};
  std::size_t bytes = 0;
  for (const Item& item : items) {
    if (item.task || item.channel == kPieceChannel) return std::chrono::milliseconds{0};
    bytes += item.message.size();
  }
  if (bytes >= kBatchBytes) return std::chrono::milliseconds{0};
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(pacing_.now() - last_handed_);
  return since >= pacing_.gap ? std::chrono::milliseconds{0} : pacing_.gap - since;
}

void UiQueue::push_all(std::vector<Item> items) {
  // An answer, and a long text's pieces, do not wait for the gap held for the messages before them.
  const bool urgent =
      std::ranges::any_of(items, [](const Item& item) { return item.task || item.channel == kPieceChannel; });
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    items_.insert(items_.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    // While a hold is arranged, drain() has left scheduled_ true, so only an urgent post asks for
    // an immediate drain, which overtakes the held one.
    if (!scheduled_ || (urgent && holding_)) scheduled_ = schedule = true;
  }
  if (schedule) schedule_();
}

namespace {

// A byte of the form 10xxxxxx, which never starts a UTF-8 character.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

}  // namespace

std::vector<std::string> UiQueue::text_pieces(std::uint32_t number, std::string_view json_text) {
  std::vector<std::string> pieces;
  // Appended rather than joined with +: GCC 12 warns wrongly (-Wrestrict) on "[" + a temporary.
  std::string opening = "[";
  opening += std::to_string(number);
  opening += ',';
  std::size_t at = 0;
  while (at < json_text.size()) {
    std::size_t end = std::min(json_text.size(), at + kPieceBytes);
    // Back to the start of the character the cut falls in (three bytes at most); where no
    // character starts there (not UTF-8), the cut stays.
    std::size_t cut = end;
    while (cut > at && cut < json_text.size() && end - cut < 3 && is_continuation_byte(json_text[cut])) --cut;
    // Example: if the byte at 196608 continues a two-byte character whose first byte is at 196607,
    // cut stops at 196607, so this piece ends before that character and the next piece starts with
    // it.
    if (cut > at && (cut == json_text.size() || !is_continuation_byte(json_text[cut]))) end = cut;
    std::string piece = opening;
    // Room for the text, an eighth more for escapes, and three bytes for the two quotes and the
    // closing bracket.
    piece.reserve(opening.size() + (end - at) + (end - at) / 8 + 3);
    append_json_string(piece, json_text.substr(at, end - at));
    piece += ']';
    pieces.push_back(std::move(piece));
    at = end;
  }
  return pieces;
}

std::pair<std::vector<UiQueue::Item>, std::uint32_t> UiQueue::pieces_of(std::string_view json_text) {
  // Atomic, so texts posted from different threads get distinct numbers, counting from 1.
  const std::uint32_t number = next_long_.fetch_add(1);
  std::vector<Item> items;
  for (std::string& piece : text_pieces(number, json_text)) items.push_back(Item{kPieceChannel, std::move(piece), {}});
  return {std::move(items), number};
}

void UiQueue::post_long_answer(std::string_view json_text, std::function<void(std::uint32_t number)> reply) {
  auto [items, number] = pieces_of(json_text);
  // The reply is a task queued after the pieces, so drain() flushes the pieces first and runs it
  // only once the page has taken them.
  items.push_back(Item{0, {}, [reply = std::move(reply), number] { reply(number); }});
  push_all(std::move(items));
}

void UiQueue::post_channel_message(std::uint32_t channel, std::string json_text) {
  if (json_text.size() <= kLongText) return push(Item{channel, std::move(json_text), {}});
  auto [items, number] = pieces_of(json_text);
  // batch_json turns this into [channel,null,N].
  items.push_back(Item{channel, "null," + std::to_string(number), {}});
  push_all(std::move(items));
}

void UiQueue::post_task(std::function<void()> task) { push(Item{0, {}, std::move(task)}); }

std::string UiQueue::batch_json(const std::vector<std::pair<std::uint32_t, std::string>>& batch) {
  std::size_t size = 2;
  // The 16 bytes per pair cover the brackets, the comma and a channel of up to ten digits.
  for (const auto& [channel, message] : batch) size += message.size() + 16;
  std::string json;
  json.reserve(size);
  json += '[';
  bool first = true;
  for (const auto& [channel, message] : batch) {
    if (!first) json += ',';
    first = false;
    json += '[';
    json += std::to_string(channel);
    json += ',';
    json += message;
    json += ']';
  }
  json += ']';
  return json;
}

void UiQueue::drain() {
  std::vector<Item> items;
  std::chrono::milliseconds hold{0};
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    if (in_flight_) return;  // delivered() drains again
    if (const auto wait = hold_back(items_); wait.count() > 0) {
      // Later posts need no drain of their own, but for an answer: the held one takes them.
      scheduled_ = true;
      // A drain_held() is already arranged and will take these items.
      if (holding_) return;
      holding_ = true;
      hold = wait;
    } else {
      items.swap(items_);
    }
  }
  if (hold.count() > 0) return pacing_.schedule_after(hold);
  std::vector<std::pair<std::uint32_t, std::string>> batch;
  std::size_t bytes = 0;
  // Hands the batch over; the items from `rest` on wait for the page to take it.
  auto flush = [&](std::size_t rest) {
    std::string json = batch_json(batch);
    {
      std::lock_guard lock(mutex_);
      // The items not taken go back ahead of any posted meanwhile, so posting order is kept.
      items_.insert(items_.begin(), std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(rest)),
                    std::make_move_iterator(items.end()));
      in_flight_ = true;
      last_handed_ = pacing_.now();
    }
    // Called outside the lock, so that deliver_ may call delivered() at once without deadlocking
    // on mutex_.
    deliver_(json, [this] { delivered(); });
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    if (item.task) {
      // A task that follows messages waits until the page has taken them.
      if (!batch.empty()) return flush(i);
      item.task();
    } else {
      // The first message always goes in, so a single message over kBatchBytes still forms a batch
      // of its own.
      if (!batch.empty() && bytes + item.message.size() > kBatchBytes) return flush(i);
      bytes += item.message.size();
      batch.emplace_back(item.channel, std::move(item.message));
    }
  }
  // If only tasks ran, no batch goes and in_flight_ stays false.
  if (!batch.empty()) flush(items.size());
}

// holding_ is cleared first so that drain() can arrange a new hold if the gap has still not
// passed.
void UiQueue::drain_held() {
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
  }
  drain();
}

void UiQueue::delivered() {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    in_flight_ = false;
    // If scheduled_ is already set, the arranged drain or held drain will take the waiting items.
    if (!items_.empty() && !scheduled_) scheduled_ = schedule = true;
  }
  if (schedule) schedule_();
}

}  // namespace zandrel
