#pragma once
// One invoke request as the shell delivers it.
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "commands/json.h"
#include "commands/reply.h"
#include "platform/app_handle.h"

namespace zandrel {

// A raw byte payload sent instead of a JSON object; no command accepts it.
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};

struct InvokeRequest {
  std::string cmd;
  std::variant<Json, BytesPayload> payload = Json::object();
  std::shared_ptr<AppHandle> app;
  Reply reply;
};

}  // namespace zandrel
