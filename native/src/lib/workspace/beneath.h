#pragma once
// Project files opened beneath the open root. Every component of a project-relative path is
// looked up relative to a descriptor of the folder above it, without following links; a link is
// read and followed by hand, and wherever it lands must stay beneath the root (an absolute
// target inside the root included). Reads, edits, baselines and restores then work on the
// descriptors, so a folder swapped for a link at any moment cannot lead them outside the root.
// Resolution costs time linear in the path's length.
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace zandrel {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Where a project-relative path leads, held by a descriptor of an existing folder beneath the
// root and the names still to come below it.
struct BeneathPath {
  UniqueFd folder;  // the deepest existing folder reached (the root itself at least)
  // Names below `folder`: none for the root itself, one for an entry of `folder` (which may not
  // exist); with more, the first is out of reach (missing, not a folder, not searchable) and
  // `unreachable_errno` holds the system's error number for it.
  std::vector<std::string> tail;
  int unreachable_errno = 0;
  // The project-relative path that resolution actually reaches: "/" separators, empty and "."
  // parts dropped, links followed.
  std::string reached;
  // The protected rule's answer for this path, judged by resolve_beneath on the text received
  // and on the path reached (is_protected_path).
  bool is_protected = false;
};

// The one place where "protected" is decided: the text that a command received, or the path that
// it reached through links, names a protected secret file. A path that the program built itself
// (a walk or listing that follows no link) is both.
bool is_protected_path(std::string_view received, std::string_view reached);
inline bool is_protected_path(std::string_view built) { return is_protected_path(built, built); }

inline constexpr const char* kProtectedChange = "Protected secret files cannot be changed by Zandrel.";
inline constexpr const char* kProtectedCreate = "Protected secret files cannot be created by Zandrel.";
inline constexpr const char* kProtectedDelete = "Protected secret files cannot be deleted by Zandrel.";
enum class ProtectedUse { Change, Create, Delete };
// The refusal text for a protected file.
const char* protected_refusal(ProtectedUse use);

// A file's identity: its device and inode, and its birth time where the file system keeps one,
// since a removed file's inode number is soon given to a new file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t born_ns = 0;  // 0 when unknown
  auto operator<=>(const FileIdentity&) const = default;
};

enum class LastLink { Follow, Keep };

// Resolves `relative` (separators "/" and "\") beneath `root`, a canonical folder path. A link
// met as the last component is followed unless `last` is Keep. A link's target may climb above
// the root or name it absolutely, in any spelling, as long as it comes back into the root along
// the root's own path (nothing outside the root is looked at). Fails with the messages of the
// path rule: "Path is outside the opened project." for text that is absolute or climbs, "Path
// resolves outside the opened project." when a link leads outside, "Invalid project path" for a
// NUL byte, "The opened project folder is no longer available." when a link now stands on the
// root's own path (the folder or one above it moved away), the system's text for a loop or a
// chain of more than 40 links, otherwise the system's error text. The answer carries the
// protected rule's verdict (`is_protected`): a command refuses on it without judging the path
// again.
std::expected<BeneathPath, std::string> resolve_beneath(const std::filesystem::path& root, std::string_view relative,
                                                        LastLink last = LastLink::Follow);

// Opens the file for reading without ever waiting (a named pipe without a writer reads as empty).
std::expected<UniqueFd, FileError> open_beneath_for_reading(const BeneathPath& at);
// The whole content of an open file; of a named pipe or device, what it holds now (nothing is
// waited for) up to 1 MiB.
std::expected<std::string, FileError> read_descriptor(int fd);
// The file's bytes.
std::expected<std::string, FileError> read_beneath(const BeneathPath& at);
// Whether something exists there, links followed.
bool exists_beneath(const BeneathPath& at);
// Creates the missing folders of the tail, then writes `bytes` as the file's whole content,
// creating or truncating it, and gives the identity of the file written. Only a regular file is
// written: a folder gives "Is a directory", a named pipe, socket or device "No such device or
// address", and nothing waits. With `mode`, the file's permission bits are set to it.
std::expected<FileIdentity, FileError> write_beneath(const BeneathPath& at, std::string_view bytes,
                                                     std::optional<unsigned> mode = std::nullopt);
// Removes the entry itself (resolve it with LastLink::Keep to remove a link rather than its
// target).
std::expected<void, FileError> remove_beneath(const BeneathPath& at);

// What stands at the entry itself (links not followed); nothing when it does not exist.
struct EntryStatus {
  FileIdentity identity;
  unsigned mode = 0;                // permission bits
  std::optional<std::string> link;  // the target text of a link
};
std::optional<EntryStatus> entry_status_beneath(const BeneathPath& at);
// Makes a link holding `target` at the entry, which must not exist.
std::expected<void, FileError> make_link_beneath(const BeneathPath& at, const std::string& target);

}  // namespace zandrel
