#include "tasks/first_touch.h"

namespace zandrel::tasks {
namespace fs = std::filesystem;

FirstTouch first_touch_of(const fs::path& root, const std::string& key, const BeneathPath& full) {
  FirstTouch touch;
  touch.reached = full.reached;
  if (auto status = entry_status_beneath(full); status && !status->link) {
    touch.file = status->identity;
    touch.mode = status->mode;
  }
  if (auto entry = resolve_beneath(root, key, LastLink::Keep))
    if (auto status = entry_status_beneath(*entry)) touch.link = std::move(status->link);
  return touch;
}

const Baseline* baseline_of_same_file(const TaskCheckpoint& task, const FirstTouch& touch) {
  auto baseline_of = [&](const std::string& key) -> const Baseline* {
    auto it = task.files.find(key);
    return it == task.files.end() ? nullptr : &it->second;
  };
  if (touch.file) {
    if (auto it = task.key_of_file.find(*touch.file); it != task.key_of_file.end()) {
      // The identity of a file deleted since may have been given to another: the earlier key's
      // path must still hold it (a hard link reaches it under another path).
      const FirstTouch& earlier = task.touched.at(it->second);
      if (earlier.reached == touch.reached) return baseline_of(it->second);
      if (auto at = resolve_beneath(task.root, earlier.reached))
        if (auto status = entry_status_beneath(*at); status && status->identity == *touch.file)
          return baseline_of(it->second);
    }
  }
  if (auto it = task.key_of_reached.find(touch.reached); it != task.key_of_reached.end())
    return baseline_of(it->second);
  return nullptr;
}

void remember_touch(TaskCheckpoint& task, const std::string& key, FirstTouch touch) {
  if (touch.file) task.key_of_file.try_emplace(*touch.file, key);
  task.key_of_reached.try_emplace(touch.reached, key);
  task.touched.insert_or_assign(key, std::move(touch));
}

void note_written(TaskCheckpoint& task, const std::string& key, const FileIdentity& written) {
  auto touch = task.touched.find(key);
  auto baseline = task.files.find(key);
  if (touch == task.touched.end() || baseline == task.files.end() || baseline->second.original) return;
  touch->second.file = written;
  task.key_of_file.try_emplace(written, key);
}

void forget_touch(TaskCheckpoint& task, const std::string& key) {
  auto gone = task.touched.find(key);
  if (gone == task.touched.end()) return;
  const FirstTouch touch = std::move(gone->second);
  task.touched.erase(gone);
  // Another key that reached the same file or path takes the forgotten key's place in the lookups.
  auto replace = [&](auto& index, const auto& value, auto same) {
    auto it = index.find(value);
    if (it == index.end() || it->second != key) return;
    index.erase(it);
    for (const auto& [other, other_touch] : task.touched)
      if (same(other_touch)) {
        index.emplace(value, other);
        break;
      }
  };
  if (touch.file) replace(task.key_of_file, *touch.file, [&](const FirstTouch& t) { return t.file == touch.file; });
  replace(task.key_of_reached, touch.reached, [&](const FirstTouch& t) { return t.reached == touch.reached; });
}

std::expected<BeneathPath, std::string> resolve_touched(const TaskCheckpoint& task, const std::string& key) {
  auto touch = task.touched.find(key);
  if (touch == task.touched.end()) return resolve_beneath(task.root, key);
  auto at = resolve_beneath(task.root, touch->second.reached);
  if (at) at->is_protected = is_protected_path(key, at->reached) || at->is_protected;
  return at;
}

bool leads_elsewhere(const TaskCheckpoint& task, const std::string& key, const BeneathPath& at) {
  auto touch = task.touched.find(key);
  return touch != task.touched.end() && at.reached != touch->second.reached;
}

bool link_removed(const TaskCheckpoint& task, const std::string& key) {
  auto touch = task.touched.find(key);
  if (touch == task.touched.end() || !touch->second.link) return false;
  auto entry = resolve_beneath(task.root, key, LastLink::Keep);
  return entry && !entry_status_beneath(*entry);
}

}  // namespace zandrel::tasks
