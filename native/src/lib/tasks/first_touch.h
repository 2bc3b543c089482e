#pragma once
// Where each key of a task led when first touched. A later first touch shares a baseline only
// with a key that reached the same file, found by a lookup of the file's identity or of the path
// reached; reviews restore a key's baseline where the key led then, never into another file.
#include <expected>
#include <filesystem>
#include <string>

#include "tasks/task_record.h"
#include "workspace/beneath.h"

namespace zandrel::tasks {

inline constexpr const char* kLeadsElsewhere =
    "This path now leads to another file than the one the task changed; nothing was restored.";

// What `key`, resolved to `full` beneath `root`, reaches now: the path, the file and its mode, and
// the link that the key's own entry is.
FirstTouch first_touch_of(const std::filesystem::path& root, const std::string& key, const BeneathPath& full);
// The baseline of a key that reached the same file at its first touch (the same identity, still
// found where that key led, or else the same path), if any. Costs one lookup and at most one
// resolution, however many keys the task holds.
const Baseline* baseline_of_same_file(const TaskCheckpoint& task, const FirstTouch& touch);
void remember_touch(TaskCheckpoint& task, const std::string& key, FirstTouch touch);
// The task wrote the file that `key` reaches: a file that the key's baseline says did not exist
// is the task's own, and the key's identity becomes that file's.
void note_written(TaskCheckpoint& task, const std::string& key, const FileIdentity& written);
void forget_touch(TaskCheckpoint& task, const std::string& key);

// Where the key's baseline belongs: the path that it reached at its first touch, resolved again
// (or, for a record without first touches, the key itself). `is_protected` is judged on the key
// and on the path reached now.
std::expected<BeneathPath, std::string> resolve_touched(const TaskCheckpoint& task, const std::string& key);
// Whether that path now reaches another path than at the first touch (a link put on its way).
bool leads_elsewhere(const TaskCheckpoint& task, const std::string& key, const BeneathPath& at);
// Whether the key's own entry was a link at its first touch and is gone now.
bool link_removed(const TaskCheckpoint& task, const std::string& key);

}  // namespace zandrel::tasks
