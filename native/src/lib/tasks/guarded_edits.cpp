#include "tasks/guarded_edits.h"

#include <cerrno>

#include "common/utf8.h"
#include "platform/app_handle.h"
#include "tasks/first_touch.h"
#include "tasks/manifest.h"
#include "tasks/task_state.h"
#include "workspace/beneath.h"
#include "workspace/content_hash.h"
#include "workspace/paths.h"
#include "workspace/project_state.h"

namespace zandrel::tasks {
namespace fs = std::filesystem;

std::optional<std::string> check_conflict_hash(const std::optional<std::string>& current_hash,
                                               const std::optional<std::string>& expected, bool create_mode) {
  if (create_mode) {
    if (current_hash) return std::string(kConflictExists);
    return std::nullopt;
  }
  if (!expected) {
    if (current_hash) return std::string(kConflictNeedsRead);
    return std::nullopt;
  }
  if (current_hash && *current_hash == *expected) return std::nullopt;
  return std::string(kConflictChanged);
}

std::expected<void, std::string> record_first_touch(TaskCheckpoint& task, const std::string& path,
                                                    const BeneathPath& full,
                                                    const std::expected<std::string, FileError>& current_bytes) {
  FirstTouch touch = first_touch_of(task.root, path, full);
  Baseline baseline;
  if (const std::string* earlier = key_of_same_file(task, touch)) {
    // Another spelling of a file the task already changed ("a.txt/", "./a.txt", a link or a hard
    // link to it): its content and mode now are the task's own work, so the new key restores
    // what the first one does.
    baseline = task.files.at(*earlier);
    touch.mode = task.touched.at(*earlier).mode;
  } else if (current_bytes) {
    baseline.original_hash = hash_bytes(*current_bytes);
    baseline.original = std::vector<std::uint8_t>(current_bytes->begin(), current_bytes->end());
  } else if (current_bytes.error().code != ENOENT && current_bytes.error().code != ENOTDIR) {
    // A missing file or folder on the way is an absent baseline; anything else refuses the edit.
    return std::unexpected(current_bytes.error().text);
  }
  task.files.emplace(path, std::move(baseline));
  remember_touch(task, path, std::move(touch));
  return {};
}

std::expected<void, std::string> ensure_task_baseline(const AppHandle& app, TaskState& state, const fs::path& open_root,
                                                      const std::string& path, const BeneathPath& full,
                                                      const std::expected<std::string, FileError>& current_bytes,
                                                      const EditIntent& intent) {
  auto lock = state.task.lock();
  if (!lock) return std::unexpected<std::string>(kTaskLockFailed);
  auto& active = **lock;
  if (!active) return std::unexpected<std::string>(kStartTaskFirst);
  if (!same_path(active->root, open_root)) return std::unexpected<std::string>(kTaskOfAnotherProject);
  const bool first = !active->files.contains(path);
  if (first) {
    if (auto recorded = record_first_touch(*active, path, full, current_bytes); !recorded) return recorded;
  } else if (auto refused = check_same_place(*active, path, full)) {
    // A key changes one place: an edit that would reach another (a link moved on its way) could
    // never be taken back.
    return std::unexpected(std::move(*refused));
  }
  // What the edit is about to do is on disk before the disk changes. When the manifest of a first
  // touch cannot be written, the entry stays in memory as it is, so that a repeated edit goes
  // ahead; when the record of a later edit cannot be written, the edit does not run and the record
  // in memory stays as on disk.
  if (first) {
    note_action(*active, path, intent);
    return write_manifest(app, *active);
  }
  const FirstTouch before = active->touched.at(path);
  if (!note_action(*active, path, intent)) return {};
  auto written = write_change_record(app, *active);
  if (!written) active->touched.at(path) = before;
  return written;
}

Json edit_result(const std::string& path, const std::optional<std::string>& original_hash, std::string_view written) {
  Json result = Json::object();
  result["changed"] = path;
  result["newHash"] = hash_bytes(written);
  result["originalHash"] = original_hash ? Json(*original_hash) : Json(nullptr);
  return result;
}

std::size_t count_occurrences(std::string_view text, std::string_view search) {
  if (search.empty()) {
    // One match at every character boundary: only the empty text has exactly one.
    std::size_t boundaries = 1;
    for (char c : text)
      if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++boundaries;
    return boundaries;
  }
  std::size_t count = 0;
  for (std::size_t at = text.find(search); at != std::string_view::npos; at = text.find(search, at + search.size()))
    ++count;
  return count;
}

namespace {

const char* protected_message(EditRequest::Kind kind) {
  return protected_refusal(kind == EditRequest::Create   ? ProtectedUse::Create
                           : kind == EditRequest::Delete ? ProtectedUse::Delete
                                                         : ProtectedUse::Change);
}

// What the edit left at the key's place: the file it wrote, or nothing after a deletion. Kept on
// disk when it can be: a record without it only makes a restore refuse where the place is now
// reached another way, so a failure here does not fail the edit that succeeded.
void note_edit_outcome(const AppHandle& app, TaskState& state, const std::string& path,
                       const std::optional<FileIdentity>& written) {
  auto lock = state.task.lock();
  if (!lock || !**lock) return;
  if (note_outcome(***lock, path, written)) (void)write_change_record(app, ***lock);
}

}  // namespace

std::expected<Json, std::string> run_guarded_edit(const AppHandle& app, ProjectState& project, TaskState& task,
                                                  const EditRequest& request) {
  // The text alone first, before anything else is looked at.
  if (is_protected_path(request.path)) return fail(protected_message(request.kind));
  auto root = current_root(project);
  if (!root) return fail(root.error());
  auto full = resolve_beneath(*root, request.path);
  if (!full) return fail(full.error());
  // The path that resolution reaches, through links too (notes.txt linked to .env, a dangling
  // later.txt that would create .env.new), falls under the same rule.
  if (full->is_protected) return fail(protected_message(request.kind));

  // One read serves the conflict check, the original hash that the result reports, the patch and
  // the first-touch baseline.
  const auto bytes = read_beneath(*full);
  const bool create = request.kind == EditRequest::Create;
  std::optional<std::string> current_hash;
  if (bytes) current_hash = hash_bytes(*bytes);
  if (auto conflict = check_conflict_hash(current_hash, create ? std::nullopt : request.expected_hash, create))
    return fail(*conflict);

  std::optional<std::string> original_hash;
  if (request.kind == EditRequest::Write || request.kind == EditRequest::Apply) original_hash = current_hash;

  std::string patched;
  if (request.kind == EditRequest::Apply) {
    if (!bytes) return fail(bytes.error().text);
    if (!is_valid_utf8(*bytes)) return fail(kNotUtf8Text);
    if (count_occurrences(*bytes, request.search) != 1) return fail(kPatchConflict);
    std::size_t at = bytes->find(request.search);
    patched = bytes->substr(0, at) + request.replacement + bytes->substr(at + request.search.size());
  }

  // A deletion removes the key's own entry, a link itself rather than its target.
  std::optional<BeneathPath> entry;
  EditIntent intent;
  if (request.kind == EditRequest::Delete) {
    auto kept = resolve_beneath(*root, request.path, LastLink::Keep);
    if (!kept) return fail(kept.error());
    if (kept->is_protected) return fail(protected_message(request.kind));
    auto status = entry_status_beneath(*kept);
    // Where nothing stands, the deletion fails and changes nothing.
    if (!status) {
      intent.action = EditAction::None;
    } else if (status->link) {
      intent = {EditAction::RemoveLink, kept->reached, *status->link};
    }
    entry = std::move(*kept);
  }

  if (auto recorded = ensure_task_baseline(app, task, *root, request.path, *full, bytes, intent); !recorded)
    return fail(recorded.error());

  if (entry) {
    if (auto removed = remove_beneath(*entry); !removed) return fail(removed.error().text);
    if (intent.action == EditAction::ChangeFile) note_edit_outcome(app, task, request.path, std::nullopt);
    return Json(nullptr);
  }
  auto written = write_beneath(*full, request.kind == EditRequest::Apply ? patched : request.content);
  if (!written) return fail(written.error().text);
  note_edit_outcome(app, task, request.path, *written);
  // The new hash is that of the bytes just written, without reading the file back.
  return edit_result(request.path, original_hash, request.kind == EditRequest::Apply ? patched : request.content);
}

}  // namespace zandrel::tasks
