#pragma once
// The change list: one entry per touched file that now differs from its baseline.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/json.h"
#include "tasks/task_record.h"

namespace zandrel::tasks {

inline constexpr const char* kBinaryFileChanged = "Binary file changed";

struct FileChange {
  std::string path;
  std::string status;  // "A", "D" or "M"
  std::size_t additions = 0;
  std::size_t deletions = 0;
  std::string diff;
  std::string checkpoint_id;
};

std::optional<FileChange> file_change_entry(const TaskCheckpoint& task, const std::string& key,
                                            const Baseline& baseline);
std::vector<FileChange> task_file_changes(const TaskCheckpoint& task);

OrderedJson to_json(const FileChange& change);
OrderedJson to_json(const std::vector<FileChange>& changes);

}  // namespace zandrel::tasks
