#pragma once
// The session token in the platform's secret store: one entry named by the application's
// identifier and the account "desktop-session", opened anew for every operation.
#include <expected>
#include <string>
#include <string_view>

#include "platform/secret_store.h"
#include "service/origin.h"
#include "service/secret_text.h"

namespace zandrel::service {

inline constexpr const char* kSessionService = "com.orvane.zandrel";
inline constexpr const char* kSessionAccount = "desktop-session";
inline constexpr std::size_t kTokenLimitBytes = 2560;  // the token as UTF-16, in bytes

// The session entry; with the two fixed names it is always formed.
std::expected<SecretEntry, std::string> session_entry(const Endpoint& endpoint);
// The stored token, or the empty text when none is stored, the store fails, or the stored value is
// not valid text. Never fails.
SecretText load_session_token(const Endpoint& endpoint);
// Stores the token, replacing any stored one; the store's message on failure. A token longer than
// 1,280 UTF-16 code units is refused and nothing is written.
std::expected<void, std::string> store_session_token(const SecretEntry& entry, std::string_view token);
// Deletes the stored token; success also when none was stored.
std::expected<void, std::string> delete_session_token(const Endpoint& endpoint);

}  // namespace zandrel::service
