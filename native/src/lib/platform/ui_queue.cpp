#include "platform/ui_queue.h"

namespace zandrel {

void UiQueue::push(Item item) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    if (!scheduled_) scheduled_ = schedule = true;
  }
  if (schedule) schedule_();
}

void UiQueue::post_channel_message(std::uint32_t channel, std::string json_text) {
  push(Item{channel, std::move(json_text), {}});
}

void UiQueue::post_task(std::function<void()> task) { push(Item{0, {}, std::move(task)}); }

std::string UiQueue::batch_json(const std::vector<std::pair<std::uint32_t, std::string>>& batch) {
  std::size_t size = 2;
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
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    if (in_flight_) return;  // delivered() drains again
    items.swap(items_);
  }
  std::vector<std::pair<std::uint32_t, std::string>> batch;
  std::size_t bytes = 0;
  // Hands the batch over; the items from `rest` on wait for the page to take it.
  auto flush = [&](std::size_t rest) {
    std::string json = batch_json(batch);
    {
      std::lock_guard lock(mutex_);
      items_.insert(items_.begin(), std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(rest)),
                    std::make_move_iterator(items.end()));
      in_flight_ = true;
    }
    deliver_(json, [this] { delivered(); });
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    if (item.task) {
      if (!batch.empty()) return flush(i);
      item.task();
    } else {
      if (!batch.empty() && bytes + item.message.size() > kBatchBytes) return flush(i);
      bytes += item.message.size();
      batch.emplace_back(item.channel, std::move(item.message));
    }
  }
  if (!batch.empty()) flush(items.size());
}

void UiQueue::delivered() {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    in_flight_ = false;
    if (!items_.empty() && !scheduled_) scheduled_ = schedule = true;
  }
  if (schedule) schedule_();
}

}  // namespace zandrel
