#pragma once
// The checkpoint manifest: where a task's folder lies, its exact compact JSON form, the atomic
// write, and the reader (object and array forms, with the reader's messages and positions).
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "tasks/task_record.h"

namespace zandrel {
class AppHandle;
}

namespace zandrel::tasks {

inline constexpr const char* kInvalidCheckpoint = "Invalid checkpoint";
inline constexpr const char* kManifestFile = "manifest.json";

// The last component of `id` ("/" and "\" separate), or nothing when there is none.
std::expected<std::string, std::string> checkpoint_folder_name(std::string_view id);
// <application-data>/checkpoints/<last component of id>. Creates nothing.
std::expected<std::filesystem::path, std::string> checkpoint_dir(const AppHandle& app, std::string_view id);

void serialize_baseline(const Baseline& baseline, std::string& out);
// The manifest's bytes; fails when the root is not valid UTF-8.
std::expected<std::string, std::string> serialize_task_checkpoint(const TaskCheckpoint& task);
// Creates the folder and replaces manifest.json atomically (temporary file, flushed, renamed),
// with the record of changes beside it.
std::expected<void, std::string> write_manifest(const AppHandle& app, const TaskCheckpoint& task);
// Replaces the record of changes alone (what an edit did since the manifest was written).
std::expected<void, std::string> write_change_record(const AppHandle& app, const TaskCheckpoint& task);

std::expected<TaskCheckpoint, std::string> deserialize_task_checkpoint(std::string_view bytes);
// The checkpoint of a task id as undo reads it: the manifest, and the record of changes when the
// checkpoint has one.
std::expected<TaskCheckpoint, std::string> read_task_checkpoint(const AppHandle& app, std::string_view id);

}  // namespace zandrel::tasks
