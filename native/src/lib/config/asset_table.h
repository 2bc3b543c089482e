#pragma once
// The embedded front-end files: Brotli-compressed bytes in a perfect-hash table generated at
// build time (one hash and one key comparison per lookup), and the policy hashes of the pages.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel {

struct AssetSlot {
  std::string_view key;  // empty for an unused slot
  const unsigned char* data;
  std::size_t size;
};

struct PageHashSlot {
  std::string_view key;
  const std::string_view* hashes;
  std::size_t count;
};

struct AssetTable {
  std::uint64_t seed;
  const AssetSlot* slots;
  std::size_t slot_count;  // a power of two
  const std::string_view* global_hashes;  // script hashes for every HTML page
  std::size_t global_count;
  std::uint64_t page_seed;
  const PageHashSlot* page_slots;
  std::size_t page_slot_count;  // a power of two
  std::size_t entry_count;

  // The decompressed bytes, or nothing when the key is absent or its data is corrupt.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // The global hashes followed by the page's own hashes.
  std::vector<std::string> page_hashes(std::string_view page_key) const;
  // Every key, for tests and tools.
  std::vector<std::string_view> keys() const;
};

// FNV-1a over the key's bytes, started from the seed; shared with the build-time generator.
constexpr std::uint64_t asset_key_hash(std::uint64_t seed, std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9E3779B97F4A7C15ULL);
  for (unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 32;
  return h;
}

// Decompresses one Brotli stream in 4,096-byte steps; nothing when it is corrupt or truncated.
std::optional<std::vector<std::uint8_t>> brotli_unpack(const unsigned char* data, std::size_t size);

// Generated at build time from the front-end folder.
const AssetTable& embedded_asset_table();

}  // namespace zandrel
