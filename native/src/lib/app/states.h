#pragma once
// The three managed states kept between commands.
#include <atomic>
#include <filesystem>
#include <optional>

#include "app/guarded.h"
#include "platform/notify.h"
#include "tasks/task_record.h"

namespace zandrel {

inline constexpr const char* kProjectLockFailed = "Project lock failed";
inline constexpr const char* kTaskLockFailed = "Task lock failed";

// The open project: its canonical root, absent until a folder is opened.
struct ProjectState {
  Guarded<std::optional<std::filesystem::path>> root;
};

// The active task, absent when no task is active.
struct TaskState {
  Guarded<std::optional<TaskCheckpoint>> task;
};

// The cancellation signal that the agent turn watches.
struct CancellationState {
  std::atomic<bool> cancelled{false};
  Notifier notifier;
};

}  // namespace zandrel
