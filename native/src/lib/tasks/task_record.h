#pragma once
// The task record: what the active task holds in memory and its checkpoint manifest stores.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zandrel {

struct Baseline {
  std::optional<std::vector<std::uint8_t>> original;  // absent when the file did not exist
  std::optional<std::string> original_hash;
};

struct TaskCheckpoint {
  std::string id;
  std::filesystem::path root;
  std::map<std::string, Baseline> files;  // std::string orders byte by byte (unsigned)
  std::string created_at;
};

}  // namespace zandrel
