#pragma once
// Review and undo: putting baselines back on disk.
#include <expected>
#include <string>
#include <string_view>

#include "commands/json.h"
#include "tasks/task_record.h"

namespace zandrel {
class AppHandle;
struct ProjectState;
struct TaskState;
}  // namespace zandrel

namespace zandrel::tasks {

inline constexpr const char* kNotPartOfTask = "File is not part of this task.";
inline constexpr const char* kNoActiveTask = "No active task";
inline constexpr const char* kOtherProjectCheckpoint = "Checkpoint belongs to another project.";

// Writes the key's baseline back under the record's own root (removes a file that did not exist).
std::expected<void, std::string> restore_baseline(const TaskCheckpoint& task, const std::string& key);

std::expected<OrderedJson, std::string> accept_file(TaskState& state, const std::string& path);
std::expected<void, std::string> accept_all(TaskState& state);
std::expected<OrderedJson, std::string> reject_file(const AppHandle& app, TaskState& state, const std::string& path);
std::expected<void, std::string> reject_all(TaskState& state);
std::expected<void, std::string> undo_checkpoint(const AppHandle& app, ProjectState& project,
                                                 std::string_view checkpoint_id);

}  // namespace zandrel::tasks
