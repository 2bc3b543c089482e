#pragma once
// The authorized request to the service: the stored token as a bearer, the client header, the
// whole answer decoded by its charset and parsed as one JSON value.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "commands/json.h"
#include "service/origin.h"

namespace zandrel::service {

inline constexpr const char* kClientHeader = "x-zandrel-client";
inline constexpr const char* kClientValue = "desktop";
inline constexpr const char* kUnauthorized = "Unauthorized";

// The service's own message from an answer: its `error` member when that is a string, else
// `fallback`.
std::string error_member_or(const Json& answer, std::string fallback);

std::expected<Json, std::string> service_request(const Endpoint& endpoint, std::string_view method,
                                                 std::string_view path, const std::optional<Json>& body);

}  // namespace zandrel::service
