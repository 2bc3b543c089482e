#pragma once
// Sign-in and session restore.
#include <expected>
#include <string>
#include <string_view>

#include "commands/json.h"
#include "platform/http_client.h"
#include "service/origin.h"

namespace zandrel::service {

// Posts the credentials, stores the session token from "x-session-token" and answers the
// answer's `user` (null when absent). Nothing is stored unless every step succeeds.
std::expected<Json, std::string> sign_in(const Endpoint& endpoint, const std::string& email,
                                         const std::string& password, bool remember);
// Asks the service who is signed in with the stored token; the answer's `user` or null.
std::expected<Json, std::string> restore_session(const Endpoint& endpoint);

// The value of the first "x-session-token" header when every byte is a tab or 0x20..0x7E.
std::optional<std::string> session_token_header(const HttpHead& head);

}  // namespace zandrel::service
