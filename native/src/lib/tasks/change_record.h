#pragma once
// The record of what a task did at each place (the `touched` map of a task), kept on disk in
// `changes.json` beside the checkpoint's manifest: undo, also in a later process, restores from it
// exactly as reject does. A checkpoint of an earlier version has no such file.
#include <expected>
#include <string>
#include <string_view>

#include "tasks/task_record.h"

namespace zandrel::tasks {

inline constexpr const char* kChangeRecordFile = "changes.json";

// The record's JSON text.
std::string serialize_change_record(const TaskCheckpoint& task);
// Reads the record into `task.touched` (entries for keys that the manifest does not hold are
// dropped) and rebuilds the lookups; a message when the text is not such a record.
std::expected<void, std::string> read_change_record(std::string_view text, TaskCheckpoint& task);

}  // namespace zandrel::tasks
