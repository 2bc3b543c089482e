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

// What the task did at the place that a key reached: where that was and what stood there when the
// key was first touched, recorded then, and what the task's edits did there, recorded as they
// run. Reject, reject all and undo restore a key from this record; it is kept beside the manifest
// in a file of our own, so that the manifest keeps its format.
struct FirstTouch {
  std::string reached;                  // the project-relative path reached, links followed
  std::optional<FileIdentity> found;    // the file that stood there
  std::optional<unsigned> mode;         // that file's permission bits
  std::optional<std::string> link;      // the key's own entry was a link with this target text
  std::string entry;                    // where that link stood (the folders above it resolved)
  bool changed_file = false;            // the task wrote, created or deleted the file at `reached`
  bool removed_link = false;            // the task removed the key's own link entry
};

struct TaskCheckpoint {
  std::string id;
  std::filesystem::path root;
  std::map<std::string, Baseline> files;  // std::string orders byte by byte (unsigned)
  std::string created_at;

  // What the task did for each key (kept in a file of its own beside the manifest; a checkpoint
  // of an earlier version has none), and the first key that reached a file or a path.
  std::map<std::string, FirstTouch> touched = {};
  // The file that the task last wrote at each place, whichever key reached it (none after it
  // deleted the file there). Kept with the record.
  std::map<std::string, FileIdentity> written_at = {};
  std::map<FileIdentity, std::string> key_of_file = {};
  std::map<std::string, std::string> key_of_reached = {};
};

}  // namespace zandrel
