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

// The batch is handed over as JSON text that the page parses: evaluated as a script literal
// instead, a member named "__proto__" would set the object's prototype and vanish from the value.
std::string UiQueue::batch_script(const std::vector<std::pair<std::uint32_t, std::string>>& batch) {
  std::string json = "[";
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
  std::string script = "window.__zandrelDeliver&&window.__zandrelDeliver(JSON.parse('";
  script.reserve(script.size() + json.size() + json.size() / 16 + 8);
  for (std::size_t i = 0; i < json.size(); ++i) {
    char c = json[i];
    if (c == '\\' || c == '\'') {
      script += '\\';
      script += c;
    } else if (c == '\n') {
      script += "\\n";
    } else if (c == '\r') {
      script += "\\r";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      script += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";  // line separators end a literal in older engines
      i += 2;
    } else {
      script += c;
    }
  }
  script += "'));";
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
