#pragma once
// What the task did at each place: where each key led when first touched and what stood there,
// and what the edits did there since. A later first touch shares a baseline only with a key that
// reached the same place (or the same file, found by its identity); reviews undo what the task
// did at that place and nothing else.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "tasks/task_record.h"
#include "workspace/beneath.h"

namespace zandrel::tasks {

// An edit through a key whose place is now reached another way (a link put on its way) and holds
// another file than the one the task wrote there.
inline constexpr const char* kConflictLeadsElsewhere =
    "Conflict: this path now leads to another file than the one the task changed. No content was overwritten.";
// The refusals of a restore, naming the key.
std::string leads_elsewhere_refusal(const std::string& key);
std::string link_replaced_refusal(const std::string& key);

// What `key`, resolved to `full` beneath `root`, reaches now: the path, the file and its mode, and
// the link that the key's own entry is, with where that entry stands.
FirstTouch first_touch_of(const std::filesystem::path& root, const std::string& key, const BeneathPath& full);
// The key that reached the same file at its first touch (the same identity, still found where
// that key led, or else the same path), if any. Costs one lookup and at most one resolution,
// however many keys the task holds.
const std::string* key_of_same_file(const TaskCheckpoint& task, const FirstTouch& touch);
void remember_touch(TaskCheckpoint& task, const std::string& key, FirstTouch touch);
void forget_touch(TaskCheckpoint& task, const std::string& key);

// What an edit of a key does: writes, creates or deletes the file at its place, removes the key's
// own entry, a link, or nothing (a deletion where nothing stands).
enum class EditAction { ChangeFile, RemoveLink, None };
struct EditIntent {
  EditAction action = EditAction::ChangeFile;
  std::string entry;  // RemoveLink: where the link stands (the folders above it resolved)
  std::string link;   // RemoveLink: its target text
};
// Notes, before the disk changes, what an edit of `key` is about to do; whether the record changed.
// A link removed under a key that was no link at its first touch is recorded then.
bool note_action(TaskCheckpoint& task, const std::string& key, const EditIntent& intent);
// Notes the file that the edit left at the key's place (nothing after a deletion); whether the
// record changed. A file that the task created there is then found by its identity when a later
// first touch reaches it under another spelling.
bool note_outcome(TaskCheckpoint& task, const std::string& key, const std::optional<FileIdentity>& written);

// Where a key's change stands now: its place resolved again (`elsewhere` when the place is now
// reached another way and does not hold the file that the task last wrote there), with what
// stands there.
struct PlaceNow {
  BeneathPath at;
  std::optional<EntryStatus> status;
  bool elsewhere = false;
};
std::expected<PlaceNow, std::string> place_now(const TaskCheckpoint& task, const std::string& key,
                                               const FirstTouch& touch);
// Nothing, or the refusal of a further edit of a key that the task holds when it now reaches
// another place than at its first touch, other than the file the task last wrote there.
std::optional<std::string> check_same_place(const TaskCheckpoint& task, const std::string& key,
                                            const BeneathPath& full);
// The key's content now as the change list compares it with the baseline: what its place holds,
// or nothing when the place now leads elsewhere, is protected, or holds nothing, and when the link
// that the task removed is still gone.
std::optional<std::string> current_content(const TaskCheckpoint& task, const std::string& key);

}  // namespace zandrel::tasks
