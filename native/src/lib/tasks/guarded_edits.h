#pragma once
// The guarded edit pipeline: protected rule, open root, resolution, conflict check, first-touch
// baseline, then the edit.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "commands/json.h"
#include "platform/files.h"
#include "tasks/first_touch.h"

namespace zandrel {
struct BeneathPath;
class AppHandle;
struct ProjectState;
struct TaskCheckpoint;
struct TaskState;
}  // namespace zandrel

namespace zandrel::tasks {

inline constexpr const char* kConflictExists = "Conflict: the file now exists. Refresh and review it before continuing.";
inline constexpr const char* kConflictNeedsRead =
    "Conflict protection requires reading the file immediately before editing it.";
inline constexpr const char* kConflictChanged =
    "Conflict: this file changed after Zandrel read it. No content was overwritten.";
inline constexpr const char* kPatchConflict = "Patch conflict: the search text must have exactly one match.";
inline constexpr const char* kStartTaskFirst = "Start a Zandrel task before editing.";
inline constexpr const char* kTaskOfAnotherProject = "The active task belongs to another project.";
inline constexpr const char* kNotUtf8Text = "stream did not contain valid UTF-8";

// Nothing, or a conflict message, for the hash of the file's current bytes (absent when the file
// could not be read).
std::optional<std::string> check_conflict_hash(const std::optional<std::string>& current_hash,
                                               const std::optional<std::string>& expected, bool create_mode);
// Adds the baseline of `path`, a key that `task` does not hold yet, and where it led, without
// writing the manifest. `current_bytes` is what reading the file at `full` gave.
std::expected<void, std::string> record_first_touch(TaskCheckpoint& task, const std::string& path,
                                                    const BeneathPath& full,
                                                    const std::expected<std::string, FileError>& current_bytes);
// Records the first-touch baseline of `path` (the argument text) in the active task, with where it
// led; `current_bytes` is what reading the file at `full` gave. Another key that reached the same file
// gives its baseline: that file's content now is the task's own work. Then notes what the edit is
// about to do there (`intent`), on disk before the edit runs; a key that now reaches another place
// than at its first touch is refused.
std::expected<void, std::string> ensure_task_baseline(const AppHandle& app, TaskState& state,
                                                      const std::filesystem::path& open_root, const std::string& path,
                                                      const BeneathPath& full,
                                                      const std::expected<std::string, FileError>& current_bytes,
                                                      const EditIntent& intent);
// The result of a write: the hash of the bytes written and of the content before.
Json edit_result(const std::string& path, const std::optional<std::string>& original_hash, std::string_view written);
// Non-overlapping occurrences, scanning from the start; the empty text matches at every
// character boundary.
std::size_t count_occurrences(std::string_view text, std::string_view search);

struct EditRequest {
  enum Kind { Write, Create, Apply, Delete } kind;
  std::string path;
  std::string content;  // Write, Create
  std::string search;   // Apply
  std::string replacement;
  std::optional<std::string> expected_hash;
};

// The whole pipeline; the EditResult, or null for a deletion.
std::expected<Json, std::string> run_guarded_edit(const AppHandle& app, ProjectState& project, TaskState& task,
                                                  const EditRequest& request);

}  // namespace zandrel::tasks
