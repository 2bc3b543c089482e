#pragma once
// The task record: what the active task holds in memory and its checkpoint manifest stores.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "workspace/beneath.h"

namespace zandrel {

struct Baseline {
  std::optional<std::vector<std::uint8_t>> original;  // absent when the file did not exist
  std::optional<std::string> original_hash;
};

// Where a key led when the task first touched it. Held in memory only, so that the manifest keeps
// its format; a record read back from a manifest has none, and its keys are taken as they
// resolve at the moment.
struct FirstTouch {
  std::string reached;             // the project-relative path reached, links followed
  std::optional<FileIdentity> file;     // the file found there, or the one the task created there
  std::optional<unsigned> mode;    // that file's permission bits when first touched
  std::optional<std::string> link; // the key's own entry was a link with this target text
};

struct TaskCheckpoint {
  std::string id;
  std::filesystem::path root;
  std::map<std::string, Baseline> files;  // std::string orders byte by byte (unsigned)
  std::string created_at;

  // In memory only: each key's first touch, and the first key that reached a file or a path.
  std::map<std::string, FirstTouch> touched = {};
  std::map<FileIdentity, std::string> key_of_file = {};
  std::map<std::string, std::string> key_of_reached = {};
};

}  // namespace zandrel
