/*
 * Builds the task's change list. For each file the task holds a baseline of, it compares the
 * baseline bytes with what the key's place holds now, as read by current_content. Where they
 * differ it yields an entry with an A, D or M status, added and deleted line counts and a unified
 * diff. The entries are then turned into JSON objects, one per changed file.
 */
#include "tasks/change_list.h"

#include "common/utf8.h"
#include "tasks/first_touch.h"
#include "tasks/line_diff.h"

namespace zandrel::tasks {

std::optional<FileChange> file_change_entry(const TaskCheckpoint& task, const std::string& key,
                                            const Baseline& baseline) {
  // What the key's place holds now; a place now reached another way (unless it holds the file
  // that the task wrote), a protected file and a link that the task removed read as absent.
  const std::optional<std::string> current = current_content(task, key);
  const bool had_original = baseline.original.has_value();
  std::string_view original;
  if (had_original)
    original = std::string_view(reinterpret_cast<const char*>(baseline.original->data()), baseline.original->size());
  // A file absent both at baseline and now (created, then deleted) gives no entry, and so do
  // identical bytes.
  if (!current && !had_original) return std::nullopt;
  if (current && had_original && *current == original) return std::nullopt;

  FileChange change;
  change.path = key;
  change.checkpoint_id = task.id;
  // No baseline content gives 'A' (a file the task created), nothing now gives 'D', and anything
  // else gives 'M'.
  change.status = std::string(1, !had_original ? 'A' : !current ? 'D' : 'M');

  const bool old_binary = had_original && !is_valid_utf8(original);
  const bool new_binary = current && !is_valid_utf8(*current);
  // An absent or binary side is diffed as empty text, and the counts come from that diff; only the
  // diff text is then replaced by the binary marker.
  std::string_view old_text = had_original && !old_binary ? original : std::string_view();
  std::string_view new_text = current && !new_binary ? std::string_view(*current) : std::string_view();
  auto diff = unified_line_diff(old_text, new_text, "a/" + key, "b/" + key);
  change.additions = diff.additions;
  change.deletions = diff.deletions;
  change.diff = (old_binary || new_binary) ? std::string(kBinaryFileChanged) : std::move(diff.unified);
  return change;
}

std::vector<FileChange> task_file_changes(const TaskCheckpoint& task) {
  std::vector<FileChange> out;
  // Entries follow the iteration order of task.files, and unchanged keys leave no entry.
  for (const auto& [key, baseline] : task.files)
    if (auto change = file_change_entry(task, key, baseline)) out.push_back(std::move(*change));
  return out;
}

OrderedJson to_json(const FileChange& change) {
  OrderedJson j = OrderedJson::object();
  j["path"] = change.path;
  j["status"] = change.status;
  j["additions"] = change.additions;
  j["deletions"] = change.deletions;
  j["diff"] = change.diff;
  j["checkpointId"] = change.checkpoint_id;
  return j;
}

OrderedJson to_json(const std::vector<FileChange>& changes) {
  OrderedJson list = OrderedJson::array();
  for (const auto& change : changes) list.push_back(to_json(change));
  return list;
}

}  // namespace zandrel::tasks
