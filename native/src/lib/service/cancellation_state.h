#pragma once
// The cancellation signal that the agent turn watches, a managed state kept between commands.
#include <atomic>

#include "platform/notify.h"

namespace zandrel {

struct CancellationState {
  std::atomic<bool> cancelled{false};
  Notifier notifier;
};

}  // namespace zandrel
