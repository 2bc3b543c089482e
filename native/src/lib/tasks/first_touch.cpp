#include "tasks/first_touch.h"

namespace zandrel::tasks {
namespace fs = std::filesystem;

std::string leads_elsewhere_refusal(const std::string& key) {
  return key + ": this path now leads to another file than the one the task changed; it was not restored.";
}

std::string link_replaced_refusal(const std::string& key) {
  return key + ": something else now stands where the task removed this link; it was not restored.";
}

FirstTouch first_touch_of(const fs::path& root, const std::string& key, const BeneathPath& full) {
  FirstTouch touch;
  touch.reached = full.reached;
  if (auto status = entry_status_beneath(full); status && !status->link) {
    touch.found = status->identity;
    touch.mode = status->mode;
  }
  if (auto entry = resolve_beneath(root, key, LastLink::Keep))
    if (auto status = entry_status_beneath(*entry); status && status->link) {
      touch.link = std::move(status->link);
      touch.entry = entry->reached;
    }
  return touch;
}

const std::string* key_of_same_file(const TaskCheckpoint& task, const FirstTouch& touch) {
  if (touch.found) {
    if (auto it = task.key_of_file.find(*touch.found); it != task.key_of_file.end()) {
      // The identity of a file deleted since may have been given to another: the earlier key's
      // path must still hold it (a hard link reaches it under another path).
      const FirstTouch& earlier = task.touched.at(it->second);
      if (earlier.reached == touch.reached) return &it->second;
      if (auto at = resolve_beneath(task.root, earlier.reached))
        if (auto status = entry_status_beneath(*at); status && status->identity == *touch.found)
          return &it->second;
    }
  }
  if (auto it = task.key_of_reached.find(touch.reached); it != task.key_of_reached.end()) return &it->second;
  return nullptr;
}

namespace {

// A file that the task created is known by the identity it was given.
void index_created(TaskCheckpoint& task, const std::string& key, const FirstTouch& touch) {
  auto baseline = task.files.find(key);
  if (touch.written && !touch.found && baseline != task.files.end() && !baseline->second.original)
    task.key_of_file.try_emplace(*touch.written, key);
}

void index_touch(TaskCheckpoint& task, const std::string& key, const FirstTouch& touch) {
  if (touch.found) task.key_of_file.try_emplace(*touch.found, key);
  index_created(task, key, touch);
  task.key_of_reached.try_emplace(touch.reached, key);
}

}  // namespace

void remember_touch(TaskCheckpoint& task, const std::string& key, FirstTouch touch) {
  index_touch(task, key, touch);
  task.touched.insert_or_assign(key, std::move(touch));
}

void index_touches(TaskCheckpoint& task) {
  task.key_of_file.clear();
  task.key_of_reached.clear();
  for (const auto& [key, touch] : task.touched) index_touch(task, key, touch);
}

bool note_action(TaskCheckpoint& task, const std::string& key, EditAction action) {
  auto touch = task.touched.find(key);
  if (touch == task.touched.end() || action == EditAction::None) return false;
  bool& flag = action == EditAction::ChangeFile ? touch->second.changed_file : touch->second.removed_link;
  if (flag) return false;
  flag = true;
  return true;
}

bool note_outcome(TaskCheckpoint& task, const std::string& key, const std::optional<FileIdentity>& written) {
  auto touch = task.touched.find(key);
  if (touch == task.touched.end()) return false;
  // What the task last wrote at a place is the same for every key that reached it.
  const std::string place = touch->second.reached;
  bool changed = false;
  for (auto& [other, other_touch] : task.touched) {
    if (other_touch.reached != place || other_touch.written == written) continue;
    other_touch.written = written;
    index_created(task, other, other_touch);
    changed = true;
  }
  return changed;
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
  for (const auto& id : {touch.found, touch.written})
    if (id)
      replace(task.key_of_file, *id, [&](const FirstTouch& t) { return t.found == id || t.written == id; });
  replace(task.key_of_reached, touch.reached, [&](const FirstTouch& t) { return t.reached == touch.reached; });
}

std::expected<PlaceNow, std::string> place_now(const TaskCheckpoint& task, const std::string& key,
                                               const FirstTouch& touch) {
  auto at = resolve_beneath(task.root, touch.reached);
  if (!at) return std::unexpected(at.error());
  at->is_protected = is_protected_path(key, at->reached) || at->is_protected;
  PlaceNow place{std::move(*at), std::nullopt, false};
  place.status = entry_status_beneath(place.at);
  // Reached another way now: the place is still the task's only when it holds the very file
  // that the task last wrote there (a folder moved, a link left in its place).
  if (place.at.reached != touch.reached)
    place.elsewhere = !(place.status && touch.written && place.status->identity == *touch.written);
  return place;
}

std::optional<std::string> check_same_place(const TaskCheckpoint& task, const std::string& key,
                                            const BeneathPath& full) {
  auto touch = task.touched.find(key);
  if (touch == task.touched.end() || full.reached == touch->second.reached) return std::nullopt;
  auto status = entry_status_beneath(full);
  if (status && touch->second.written && status->identity == *touch->second.written) return std::nullopt;
  return std::string(kConflictLeadsElsewhere);
}

std::optional<std::string> current_content(const TaskCheckpoint& task, const std::string& key) {
  auto touch = task.touched.find(key);
  if (touch == task.touched.end()) {
    auto at = resolve_beneath(task.root, key);
    if (!at || at->is_protected) return std::nullopt;
    auto bytes = read_beneath(*at);
    return bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt;
  }
  if (touch->second.removed_link) {
    // The link that the task removed shows as deleted until that very link stands there again.
    auto entry = resolve_beneath(task.root, touch->second.entry, LastLink::Keep);
    if (!entry || entry->reached != touch->second.entry) return std::nullopt;
    auto status = entry_status_beneath(*entry);
    if (!status || status->link != touch->second.link) return std::nullopt;
  }
  auto place = place_now(task, key, touch->second);
  if (!place || place->at.is_protected || place->elsewhere) return std::nullopt;
  auto bytes = read_beneath(place->at);
  return bytes ? std::optional<std::string>(std::move(*bytes)) : std::nullopt;
}

}  // namespace zandrel::tasks
