#pragma once
// The platform's secret store: one secret per (service, account) pair, opened anew for every
// operation. Failures carry the message kinds that the session store passes on unchanged.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zandrel {

enum class SecretErrorKind {
  NoEntry,        // nothing stored under the names
  NoAccess,       // the store cannot be reached (no bus, no service, locked or missing collection)
  PlatformFailure,
  TooLong,        // the secret exceeds the platform's size limit
};

struct SecretError {
  SecretErrorKind kind;
  std::string message;  // the full text to show
};

inline constexpr const char* kNoEntryMessage = "No matching entry found in secure storage";

// Overwrites the string's bytes with zeros (the optimizer may not drop it) and empties it.
void zero_string(std::string& text);

class SecretEntry {
 public:
  SecretEntry(std::string service, std::string account) : service_(std::move(service)), account_(std::move(account)) {}

  // Stores `secret` (UTF-8 text), replacing what was there. Every buffer that held the secret is
  // zeroed before it is released.
  std::expected<void, SecretError> store(std::string_view secret) const;
  // The stored bytes, or the failure (NoEntry when nothing is stored). The caller zeroes them.
  std::expected<std::string, SecretError> read() const;
  // Deletes the secret; NoEntry when nothing was stored.
  std::expected<void, SecretError> remove() const;

 private:
  std::string service_;
  std::string account_;
};

}  // namespace zandrel
