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

void remember_touch(TaskCheckpoint& task, const std::string& key, FirstTouch touch) {
  if (touch.found) task.key_of_file.try_emplace(*touch.found, key);
  task.key_of_reached.try_emplace(touch.reached, key);
  task.touched.insert_or_assign(key, std::move(touch));
}

bool note_action(TaskCheckpoint& task, const std::string& key, const EditIntent& intent) {
  auto found = task.touched.find(key);
  if (found == task.touched.end()) return false;
  FirstTouch& touch = found->second;
  switch (intent.action) {
    case EditAction::None: return false;
    case EditAction::ChangeFile:
      if (touch.changed_file) return false;
      touch.changed_file = true;
      return true;
    case EditAction::RemoveLink:
      if (touch.removed_link) return false;
      touch.removed_link = true;
      if (!touch.link) {
        touch.link = intent.link;
        touch.entry = intent.entry;
      }
      return true;
  }
  return false;
}

bool note_outcome(TaskCheckpoint& task, const std::string& key, const std::optional<FileIdentity>& written) {
  auto touch = task.touched.find(key);
  if (touch == task.touched.end()) return false;
  const std::string& place = touch->second.reached;
  if (!written) return task.written_at.erase(place) > 0;
  auto [it, added] = task.written_at.try_emplace(place, *written);
  if (!added && it->second == *written) return false;
  it->second = *written;
  // A file that the task created is known by the identity it was given.
  auto baseline = task.files.find(key);
  if (!touch->second.found && baseline != task.files.end() && !baseline->second.original)
    task.key_of_file.try_emplace(*written, key);
  return true;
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
  auto same_place = [&](const FirstTouch& t) { return t.reached == touch.reached; };
  if (touch.found) replace(task.key_of_file, *touch.found, [&](const FirstTouch& t) { return t.found == touch.found; });
  replace(task.key_of_reached, touch.reached, same_place);
  if (auto written = task.written_at.find(touch.reached); written != task.written_at.end()) {
    replace(task.key_of_file, written->second, same_place);
    if (!task.key_of_reached.contains(touch.reached)) task.written_at.erase(written);  // no key reaches it now
  }
}

namespace {

// Whether `status` is the file that the task last wrote at `place`.
bool is_written_at(const TaskCheckpoint& task, const std::string& place, const std::optional<EntryStatus>& status) {
  auto written = task.written_at.find(place);
  return status && written != task.written_at.end() && status->identity == written->second;
}

}  // namespace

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
    place.elsewhere = !is_written_at(task, touch.reached, place.status);
  return place;
}

std::optional<std::string> check_same_place(const TaskCheckpoint& task, const std::string& key,
                                            const BeneathPath& full) {
  auto touch = task.touched.find(key);
  if (touch == task.touched.end() || full.reached == touch->second.reached) return std::nullopt;
  if (is_written_at(task, touch->second.reached, entry_status_beneath(full))) return std::nullopt;
  return std::string(kConflictLeadsElsewhere);
}

std::optional<std::string> current_content(const TaskCheckpoint& task, const std::string& key) {
  auto touch = task.touched.find(key);
  if (touch == task.touched.end()) return std::nullopt;  // every key of the active task has its first touch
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
