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

std::string UiQueue::batch_script(const std::vector<std::pair<std::uint32_t, std::string>>& batch) {
  std::string script = "window.__zandrelDeliver&&window.__zandrelDeliver([";
  bool first = true;
  for (const auto& [channel, message] : batch) {
    if (!first) script += ',';
    first = false;
    script += '[';
    script += std::to_string(channel);
    script += ',';
    script += message;
    script += ']';
  }
  script += "]);";
  return script;
}

void UiQueue::drain() {
  std::vector<Item> items;
  {
    std::lock_guard lock(mutex_);
    items.swap(items_);
    scheduled_ = false;
  }
  std::vector<std::pair<std::uint32_t, std::string>> batch;
  auto flush = [&] {
    if (batch.empty()) return;
    deliver_(batch_script(batch));
    batch.clear();
  };
  for (auto& item : items) {
    if (item.task) {
      flush();
      item.task();
    } else {
      batch.emplace_back(item.channel, std::move(item.message));
    }
  }
  flush();
}

}  // namespace zandrel
