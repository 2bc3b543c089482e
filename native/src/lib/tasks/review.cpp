#include "tasks/review.h"

#include <map>
#include <set>

#include "platform/app_handle.h"
#include "platform/files.h"
#include "tasks/change_list.h"
#include "tasks/first_touch.h"
#include "tasks/guarded_edits.h"
#include "tasks/manifest.h"
#include "tasks/task_state.h"
#include "workspace/beneath.h"
#include "workspace/paths.h"
#include "workspace/project_state.h"

namespace zandrel::tasks {
namespace fs = std::filesystem;

namespace {

std::string_view original_bytes(const Baseline& baseline) {
  return {reinterpret_cast<const char*>(baseline.original->data()), baseline.original->size()};
}

// A key of a checkpoint of an earlier version, which kept no record of changes, is restored where
// it leads now.
std::expected<void, std::string> restore_by_key(const TaskCheckpoint& task, const std::string& key,
                                                const Baseline& baseline) {
  auto full = resolve_beneath(task.root, key);
  if (!full) return fail(full.error());
  if (!baseline.original) {
    if (!exists_beneath(*full)) return {};  // nothing there to remove
    // The entry itself goes, a link included, never what it points to.
    auto at = resolve_beneath(task.root, key, LastLink::Keep);
    if (!at) return fail(at.error());
    if (at->is_protected) return fail(protected_refusal(ProtectedUse::Delete));
    if (auto removed = remove_beneath(*at); !removed) return fail(removed.error().text);
    return {};
  }
  // A key of a hand-made manifest, or a link put in the file's place since, may lead to a
  // protected file: such a restore is refused like any other change of it.
  if (full->is_protected) return fail(protected_refusal(ProtectedUse::Change));
  if (auto written = write_beneath(*full, original_bytes(baseline)); !written) return fail(written.error().text);
  return {};
}

// The keys of a record without first touches that are restored: of the keys that lead to one
// place now, only the one whose baseline was taken first. Later spellings of a file hold content
// that the task wrote; which was first is not written down, so it is judged: a baseline of a file
// that did not exist, else the plain spelling of the place, else the first key.
std::set<std::string> keys_taken_first(const TaskCheckpoint& task) {
  std::map<std::string, std::string> chosen;  // place -> key
  auto rank = [&](const std::string& key, const std::string& place) {
    return task.files.at(key).original ? (key == place ? 1 : 2) : 0;
  };
  std::set<std::string> keys;
  for (const auto& [key, baseline] : task.files) {
    if (task.touched.contains(key)) continue;
    auto at = resolve_beneath(task.root, key);
    if (!at) {
      keys.insert(key);  // its restore answers the path rule's message
      continue;
    }
    auto [it, added] = chosen.try_emplace(at->reached, key);
    if (!added && rank(key, at->reached) < rank(it->second, at->reached)) it->second = key;
  }
  for (const auto& [place, key] : chosen) keys.insert(key);
  return keys;
}

// Undoes what the task did for `key`, following its record: a link that the task removed comes
// back, then the file at the place that the key reached at its first touch gets its bytes and mode
// back (or, where it did not exist, whatever stands there goes). The link comes first, since the
// place may now be reached through it (the user moved the task's file and linked to it); a refusal
// of the file takes the link back again, so that a refused change leaves everything as it was.
std::expected<void, std::string> restore_change(const TaskCheckpoint& task, const std::string& key,
                                                const Baseline& baseline, const FirstTouch& touch) {
  std::optional<BeneathPath> made_link;
  if (touch.removed_link && touch.link) {
    auto entry = resolve_beneath(task.root, touch.entry, LastLink::Keep);
    if (!entry) return fail(entry.error());
    if (entry->reached != touch.entry) return fail(leads_elsewhere_refusal(key));
    auto status = entry_status_beneath(*entry);
    if (status && status->link != touch.link) return fail(link_replaced_refusal(key));
    if (!status) {
      if (is_protected_path(key, entry->reached) || entry->is_protected)
        return fail(protected_refusal(ProtectedUse::Create));
      if (auto made = make_link_beneath(*entry, *touch.link); !made) return fail(made.error().text);
      made_link = std::move(*entry);
    }
  }
  auto refuse = [&](std::string message) -> std::expected<void, std::string> {
    if (made_link) (void)remove_beneath(*made_link);
    return fail(std::move(message));
  };
  if (!touch.changed_file) return {};

  auto place = place_now(task, key, touch);
  if (!place) return refuse(place.error());
  if (place->at.is_protected)
    return refuse(protected_refusal(baseline.original ? ProtectedUse::Change : ProtectedUse::Delete));
  // Where the file did not exist before and nothing stands there now, there is nothing to undo,
  // however the place is reached.
  if (place->elsewhere && (baseline.original || place->status)) return refuse(leads_elsewhere_refusal(key));
  if (!baseline.original) {
    // The file that the task created goes, whatever was done to it since; a folder that stands
    // there now is refused by the removal.
    if (place->status)
      if (auto removed = remove_beneath(place->at); !removed) return refuse(removed.error().text);
  } else if (auto written = write_beneath(place->at, original_bytes(baseline), touch.mode); !written) {
    return refuse(written.error().text);
  }
  return {};
}

// Restores every key of a record in key order, stopping at the first failure.
std::expected<void, std::string> restore_all(const TaskCheckpoint& task) {
  const std::set<std::string> by_key = keys_taken_first(task);
  for (const auto& [key, baseline] : task.files) {
    if (!task.touched.contains(key) && !by_key.contains(key)) continue;
    if (auto restored = restore_baseline(task, key); !restored) return restored;
  }
  return {};
}

}  // namespace

std::expected<void, std::string> restore_baseline(const TaskCheckpoint& task, const std::string& key) {
  auto entry = task.files.find(key);
  if (entry == task.files.end()) return fail(kNotPartOfTask);
  auto touch = task.touched.find(key);
  if (touch == task.touched.end()) return restore_by_key(task, key, entry->second);
  return restore_change(task, key, entry->second, touch->second);
}

std::expected<OrderedJson, std::string> accept_file(TaskState& state, const std::string& path) {
  auto lock = state.task.lock();
  if (!lock) return fail(kTaskLockFailed);
  auto& active = **lock;
  if (!active) return fail(kNoActiveTask);
  if (!active->files.contains(path)) return fail(kNotPartOfTask);
  return to_json(task_file_changes(*active));
}

std::expected<void, std::string> accept_all(TaskState& state) {
  auto lock = state.task.lock();
  if (!lock) return fail(kTaskLockFailed);
  if (!**lock) return fail(kNoActiveTask);
  return {};
}

std::expected<OrderedJson, std::string> reject_file(const AppHandle& app, TaskState& state, const std::string& path) {
  auto lock = state.task.lock();
  if (!lock) return fail(kTaskLockFailed);
  auto& active = **lock;
  if (!active) return fail(kNoActiveTask);
  if (auto restored = restore_baseline(*active, path); !restored) return fail(restored.error());
  active->files.erase(path);
  forget_touch(*active, path);
  if (auto written = write_manifest(app, *active); !written) return fail(written.error());
  return to_json(task_file_changes(*active));
}

std::expected<void, std::string> reject_all(TaskState& state) {
  auto lock = state.task.lock();
  if (!lock) return fail(kTaskLockFailed);
  auto& active = **lock;
  if (active)
    if (auto restored = restore_all(*active); !restored) return restored;
  active.reset();  // the manifest stays on disk as it was: the task can still be undone
  return {};
}

std::expected<void, std::string> undo_checkpoint(const AppHandle& app, ProjectState& project,
                                                 std::string_view checkpoint_id) {
  auto root = current_root(project);
  if (!root) return fail(root.error());
  auto record = read_task_checkpoint(app, checkpoint_id);
  if (!record) return fail(record.error());
  if (!same_path(record->root, *root)) return fail(kOtherProjectCheckpoint);
  if (auto restored = restore_all(*record); !restored) return restored;
  return {};
}

}  // namespace zandrel::tasks
