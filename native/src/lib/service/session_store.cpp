/*
 * Reads, writes and deletes the session token in the platform secret store, forming the entry from
 * the service name and the endpoint's account on each call. Loading turns every failure into empty
 * text, storing checks the UTF-16 size before any write, and deleting counts an absent entry as
 * success.
 */
#include "service/session_store.h"

#include "common/utf8.h"

namespace zandrel::service {
namespace {

// The number of UTF-16 code units of UTF-8 text.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // Lead bytes from 0xF0 start four-byte characters, which need a surrogate pair: each counts 2
    // units, while a three-byte character counts 1.
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

std::expected<SecretEntry, std::string> session_entry(const Endpoint& endpoint) {
  return SecretEntry(kSessionService, endpoint.account);
}

SecretText load_session_token(const Endpoint& endpoint) {
  auto entry = session_entry(endpoint);
  if (!entry) return {};
  auto bytes = entry->read();
  if (!bytes) return {};
  SecretText token{std::string(*bytes)};
  // The raw bytes are wiped once the token holds its own copy.
  zero_string(*bytes);
  if (!is_valid_utf8(token.str())) return {};
  return token;
}

std::expected<void, std::string> store_session_token(const SecretEntry& entry, std::string_view token) {
  // For example, 1,280 ASCII characters give 2,560 bytes and pass, while 1,281 give 2,562 and are
  // refused.
  if (utf16_units(token) * 2 > kTokenLimitBytes) {
    return std::unexpected("Attribute 'password encoded as UTF-16' is longer than platform limit of " +
                           std::to_string(kTokenLimitBytes) + " chars");
  }
  auto stored = entry.store(token);
  if (!stored) return std::unexpected(stored.error().message);
  return {};
}

std::expected<void, std::string> delete_session_token(const Endpoint& endpoint) {
  auto entry = session_entry(endpoint);
  if (!entry) return std::unexpected(entry.error());
  auto removed = entry->remove();
  // NoEntry means nothing was stored, so it counts as success; any other error is returned.
  if (!removed && removed.error().kind != SecretErrorKind::NoEntry) return std::unexpected(removed.error().message);
  return {};
}

}  // namespace zandrel::service
