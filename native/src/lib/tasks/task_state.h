#pragma once
// The active task, a managed state kept between commands.
#include <optional>

#include "common/guarded.h"
#include "tasks/task_record.h"

namespace zandrel {

inline constexpr const char* kTaskLockFailed = "Task lock failed";

// The active task, absent when no task is active.
struct TaskState {
  Guarded<std::optional<TaskCheckpoint>> task;
};

}  // namespace zandrel
