#include "tasks/review.h"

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

// A record read back from a manifest knows only its keys: each is restored where it leads now.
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

// A record read back from a manifest does not know where its keys led at first touch. Keys that
// reached one file then hold the same baseline, so two keys with different baselines that lead to
// one file now cannot both lead where they did: one of them was moved by a link since.
bool leads_where_first_touched(const TaskCheckpoint& task) {
  std::map<std::string, const Baseline*> by_path;
  for (const auto& [key, baseline] : task.files) {
    auto at = resolve_beneath(task.root, key);
    if (!at) continue;  // its restore answers the path rule's message
    auto [it, added] = by_path.try_emplace(at->reached, &baseline);
    if (!added && it->second->original_hash != baseline.original_hash) return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> restore_baseline(const TaskCheckpoint& task, const std::string& key) {
  auto entry = task.files.find(key);
  if (entry == task.files.end()) return fail(kNotPartOfTask);
  const Baseline& baseline = entry->second;
  auto touch = task.touched.find(key);
  if (touch == task.touched.end()) return restore_by_key(task, key, baseline);

  // Where the key led at its first touch, never another file that it leads to now.
  auto full = resolve_touched(task, key);
  if (!full) return fail(full.error());
  if (full->is_protected)
    return fail(protected_refusal(baseline.original ? ProtectedUse::Change : ProtectedUse::Delete));
  if (leads_elsewhere(task, key, *full)) return fail(kLeadsElsewhere);
  if (!baseline.original) {
    // Only the file that the task created goes; whatever else stands there now is left in place.
    auto status = entry_status_beneath(*full);
    if (status && touch->second.file && status->identity == *touch->second.file)
      if (auto removed = remove_beneath(*full); !removed) return fail(removed.error().text);
  } else if (auto written = write_beneath(*full, original_bytes(baseline), touch->second.mode); !written) {
    return fail(written.error().text);
  }
  // The key itself was a link and is gone: it comes back as that link.
  if (touch->second.link) {
    auto at = resolve_beneath(task.root, key, LastLink::Keep);
    if (!at) return fail(at.error());
    if (!entry_status_beneath(*at)) {
      if (at->is_protected) return fail(protected_refusal(ProtectedUse::Create));
      if (auto made = make_link_beneath(*at, *touch->second.link); !made) return fail(made.error().text);
    }
  }
  return {};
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
  if (active) {
    for (const auto& [key, baseline] : active->files)
      if (auto restored = restore_baseline(*active, key); !restored) return fail(restored.error());
  }
  active.reset();  // the manifest stays on disk as it was: the task can still be undone
  return {};
}

std::expected<void, std::string> undo_checkpoint(const AppHandle& app, ProjectState& project,
                                                 std::string_view checkpoint_id) {
  auto root = current_root(project);
  if (!root) return fail(root.error());
  auto dir = checkpoint_dir(app, checkpoint_id);
  if (!dir) return fail(dir.error());
  auto bytes = read_file_bytes(*dir / kManifestFile);
  if (!bytes) return fail(bytes.error().text);
  auto record = deserialize_task_checkpoint(*bytes);
  if (!record) return fail(record.error());
  if (!same_path(record->root, *root)) return fail(kOtherProjectCheckpoint);
  if (!leads_where_first_touched(*record)) return fail(kLeadsElsewhere);
  for (const auto& [key, baseline] : record->files)
    if (auto restored = restore_baseline(*record, key); !restored) return fail(restored.error());
  return {};
}

}  // namespace zandrel::tasks
