#pragma once
// The async run time on which the network commands run: a pool with one worker per processor,
// created at the first spawn. A task may block while it waits on the network; when every worker
// is busy another thread joins, so spawned tasks are never queued behind each other.
#include <functional>

namespace zandrel {

void spawn_task(std::function<void()> task);

}  // namespace zandrel
