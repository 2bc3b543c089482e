// The task commands through the command table, on a real project folder and data folder.
#include "tasks/commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/test_support.h"
#include "commands/test_support.h"
#include "service/cancellation_state.h"
#include "tasks/manifest.h"
#include "tasks/task_state.h"
#include "workspace/content_hash.h"

namespace zandrel::tasks {
namespace {
namespace fs = std::filesystem;
using zandrel::testing::Answer;
using zandrel::testing::read_text;
using zandrel::testing::write_file;

// Fixture built on ProjectCommands, whose folders, states and call helpers the tests use. It adds
// a reader for a task's manifest on disk and a way to poison the task lock.
class TaskCommands : public testing::ProjectCommands {
 protected:
  // Reads checkpoints/<id>/manifest.json under the data folder. A parse failure is recorded as a
  // test failure, and an empty checkpoint is returned so that the test can go on.
  TaskCheckpoint manifest(const std::string& id) {
    auto record = deserialize_task_checkpoint(read_text(data / "checkpoints" / id / "manifest.json"));
    EXPECT_TRUE(record) << record.error();
    return record ? *record : TaskCheckpoint{};
  }
  // Throws while the task lock is held, so the guard unwinds in the middle of a hold. The
  // exception is swallowed here, and the test that calls this expects "Task lock failed"
  // afterwards.
  void poison_task_lock() {
    try {
      auto lock = states.get<TaskState>().task.lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
  }

};

// ---- begin and cancel

TEST_F(TaskCommands, BeginWritesAnEmptyManifestAndReplacesTheActiveTask) {
  // Each begin gives a fresh id. The second replaces the first as the active task, while the first
  // task's manifest stays on disk.
  std::string first = begin();
  std::string second = begin();
  EXPECT_NE(first, second);
  std::string text = read_text(data / "checkpoints" / first / "manifest.json");
  // The manifest's members are checked in the order they are written: id, the root as a JSON
  // string, an empty files object, then created_at, which ends in a "+00:00" offset.
  EXPECT_TRUE(text.starts_with("{\"id\":\"" + first + "\",\"root\":" + Json(project.string()).dump() + ",\"files\":{},\"created_at\":\""))
      << text;
  EXPECT_TRUE(text.ends_with("+00:00\"}"));
  // lock gives a guard over the optional, so two dereferences reach the checkpoint inside.
  auto lock = states.get<TaskState>().task.lock();
  EXPECT_EQ((**lock)->id, second);
}

TEST_F(TaskCommands, BeginClearsTheCancelFlagFirstEvenWhenItFails) {
  auto& cancel = states.get<CancellationState>();
  // The listener is taken before cancelling, so that it catches the notification sent by
  // task_cancel.
  auto listener = cancel.notifier.listen();
  ok("task_cancel");
  EXPECT_TRUE(cancel.cancelled.load());
  EXPECT_TRUE(listener->notified());

  // A fresh registry has no open project, so task_begin fails there. The cancel flag set
  // beforehand must still come back cleared, and no checkpoints folder may appear.
  StateRegistry fresh;
  register_managed_states(fresh);
  fresh.get<CancellationState>().cancelled = true;
  auto answer = testing::call(fresh, app, "task_begin");
  EXPECT_EQ(answer.text, "Open a project first.");
  EXPECT_FALSE(fresh.get<CancellationState>().cancelled.load());
  EXPECT_FALSE(fs::exists(data / "checkpoints"));

  // Without a data folder begin fails with "unknown path", and the flag that task_cancel set above
  // is still cleared first.
  app->data_dir.reset();
  EXPECT_EQ(err("task_begin"), "unknown path");
  EXPECT_FALSE(cancel.cancelled.load());
}

TEST_F(TaskCommands, PoisonedTaskLock) {
  std::string id = begin();
  poison_task_lock();
  // Every command that takes the task lock answers the same error; project_write must also leave
  // the file unwritten.
  for (const char* cmd : {"task_changes", "task_accept_all", "task_reject_all"}) EXPECT_EQ(err(cmd), "Task lock failed") << cmd;
  EXPECT_EQ(err("task_accept_file", {{"path", "a"}}), "Task lock failed");
  EXPECT_EQ(err("project_write", {{"path", "a"}, {"content", "x"}}), "Task lock failed");
  EXPECT_FALSE(fs::exists(project / "a"));
  EXPECT_EQ(err("task_begin"), "Task lock failed");  // its new manifest stays on disk
}

// ---- guarded edits

TEST_F(TaskCommands, EditsRefusedBeforeAnythingIsTouched) {
  write_file(project / "exists.txt", "hello\n");
  const std::string hash = hash_bytes("hello\n");
  // The same hash in upper case. The case below expects a conflict for it, so it does not match
  // the file's lower-case hash.
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each case must fail with its message. The cases cover protected names with odd case and
  // separators, paths leaving the project, missing or stale expected hashes, creating over an
  // existing file, patches without exactly one match, and a missing file. No task is begun in this
  // test, so the last two cases show that every other check comes before the check for an active
  // task.
  struct Case {
    const char* cmd;
    Json args;
    std::string message;
  } cases[] = {
      {"project_write", {{"path", ".env"}, {"content", "x"}}, "Protected secret files cannot be changed by Zandrel."},
      {"project_apply", {{"path", "a/cert.PEM"}, {"search", "a"}, {"replacement", "b"}}, "Protected secret files cannot be changed by Zandrel."},
      {"project_create", {{"path", "app/.env.local"}, {"content", "x"}}, "Protected secret files cannot be created by Zandrel."},
      {"project_delete", {{"path", "aws\\credentials"}}, "Protected secret files cannot be deleted by Zandrel."},
      {"project_write", {{"path", "../x"}, {"content", "x"}}, "Path is outside the opened project."},
      {"project_delete", {{"path", "/etc/hosts"}}, "Path is outside the opened project."},
      {"project_write", {{"path", "exists.txt"}, {"content", "x"}}, "Conflict protection requires reading the file immediately before editing it."},
      {"project_write", {{"path", "exists.txt"}, {"content", "x"}, {"expectedHash", upper}}, "Conflict: this file changed after Zandrel read it. No content was overwritten."},
      {"project_apply", {{"path", "exists.txt"}, {"search", "h"}, {"replacement", "j"}, {"expectedHash", nullptr}}, "Conflict protection requires reading the file immediately before editing it."},
      {"project_delete", {{"path", "missing.txt"}, {"expectedHash", hash}}, "Conflict: this file changed after Zandrel read it. No content was overwritten."},
      {"project_create", {{"path", "exists.txt"}, {"content", "x"}}, "Conflict: the file now exists. Refresh and review it before continuing."},
      {"project_apply", {{"path", "exists.txt"}, {"search", "z"}, {"replacement", "j"}, {"expectedHash", hash}}, "Patch conflict: the search text must have exactly one match."},
      {"project_apply", {{"path", "exists.txt"}, {"search", "l"}, {"replacement", "j"}, {"expectedHash", hash}}, "Patch conflict: the search text must have exactly one match."},
      {"project_apply", {{"path", "exists.txt"}, {"search", ""}, {"replacement", "j"}, {"expectedHash", hash}}, "Patch conflict: the search text must have exactly one match."},
      {"project_apply", {{"path", "missing.txt"}, {"search", "a"}, {"replacement", "b"}}, "No such file or directory (os error 2)"},
      // Every check passed, but no task is active.
      {"project_write", {{"path", "new.txt"}, {"content", "x"}}, "Start a Zandrel task before editing."},
      {"project_write", {{"path", "exists.txt"}, {"content", "x"}, {"expectedHash", hash}}, "Start a Zandrel task before editing."},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.cmd, c.args), c.message) << c.cmd << " " << c.args.dump();
  // None of the refused cases wrote anything.
  EXPECT_EQ(read_text(project / "exists.txt"), "hello\n");
  EXPECT_FALSE(fs::exists(project / "new.txt"));

  // With no project open, that refusal comes first, even for a path that does not exist.
  StateRegistry closed;
  register_managed_states(closed);
  EXPECT_EQ(testing::call(closed, app, "project_delete", {{"path", "x"}}).text, "Open a project first.");
}

// The links themselves have harmless names, but their targets are a .env file and a credentials
// folder. Each edit is refused by the target, and the manifest gets no entry.
TEST_F(TaskCommands, LinksToProtectedFilesAreNeverEdited) {
  write_file(project / ".env", "SECRET=1\n");
  fs::create_directories(project / "credentials");
  fs::create_symlink(".env", project / "notes.txt");
  fs::create_symlink("credentials", project / "docs");
  std::string id = begin();
  const std::string secret_hash = hash_bytes("SECRET=1\n");
  EXPECT_EQ(err("project_write", {{"path", "notes.txt"}, {"content", "x"}, {"expectedHash", secret_hash}}),
            "Protected secret files cannot be changed by Zandrel.");
  EXPECT_EQ(err("project_apply", {{"path", "notes.txt"}, {"search", "1"}, {"replacement", "2"}, {"expectedHash", secret_hash}}),
            "Protected secret files cannot be changed by Zandrel.");
  EXPECT_EQ(err("project_delete", {{"path", "notes.txt"}, {"expectedHash", secret_hash}}),
            "Protected secret files cannot be deleted by Zandrel.");
  EXPECT_EQ(err("project_create", {{"path", "docs/new.txt"}, {"content", "x"}}),
            "Protected secret files cannot be created by Zandrel.");
  EXPECT_EQ(read_text(project / ".env"), "SECRET=1\n");
  EXPECT_FALSE(fs::exists(project / "credentials/new.txt"));
  EXPECT_TRUE(manifest(id).files.empty());
}

TEST_F(TaskCommands, DanglingLinksThatLeadOutsideAreRefused) {
  fs::path outside = other_folder();
  fs::create_directories(project / "sub");
  // out is a dangling link to a file outside the project, chain leads to out, and inner is a
  // dangling link to a file inside that does not exist yet.
  fs::create_symlink(outside / "planted.txt", project / "out");
  fs::create_symlink("out", project / "chain");
  fs::create_symlink("sub/later.txt", project / "inner");
  std::string id = begin();
  // Direct and chained links to an outside target are refused for both write and create, and the
  // target is never created.
  for (const char* path : {"out", "chain"}) {
    EXPECT_EQ(err("project_write", {{"path", path}, {"content", "x"}}), "Path resolves outside the opened project.") << path;
    EXPECT_EQ(err("project_create", {{"path", path}, {"content", "x"}}), "Path resolves outside the opened project.") << path;
  }
  EXPECT_FALSE(fs::exists(outside / "planted.txt"));
  EXPECT_TRUE(manifest(id).files.empty());
  // A dangling link whose target lies inside the project is followed, and the write creates the
  // target file.
  ok("project_write", {{"path", "inner"}, {"content", "inside"}});
  EXPECT_EQ(read_text(project / "sub/later.txt"), "inside");

  // A baseline written back through a link planted after the edit is refused too.
  write_file(project / "victim.txt", "v0");
  ok("project_write", {{"path", "victim.txt"}, {"content", "v1"}, {"expectedHash", hash_bytes("v0")}});
  // The edited file is swapped for a link to outside after its baseline "v0" was recorded.
  // Rejecting one file or all files must then refuse instead of writing "v0" through the link.
  fs::remove(project / "victim.txt");
  fs::create_symlink(outside / "planted.txt", project / "victim.txt");
  EXPECT_EQ(err("task_reject_file", {{"path", "victim.txt"}}), "Path resolves outside the opened project.");
  EXPECT_EQ(err("task_reject_all"), "Path resolves outside the opened project.");
  EXPECT_FALSE(fs::exists(outside / "planted.txt"));
}

// The active task belongs to the first project. After another project is opened, an edit is
// refused; it neither creates the file nor adds a baseline.
TEST_F(TaskCommands, EditOfAnotherProjectsTaskRecordsNothing) {
  std::string id = begin();
  fs::path other = fs::canonical(other_folder());
  open(other);
  EXPECT_EQ(err("project_write", {{"path", "a.txt"}, {"content", "x"}}), "The active task belongs to another project.");
  EXPECT_FALSE(fs::exists(other / "a.txt"));
  EXPECT_TRUE(manifest(id).files.empty());
}

TEST_F(TaskCommands, EditsAndTheirResults) {
  std::string id = begin();
  Json created = ok("project_write", {{"path", "src/deep/new.ts"}, {"content", "let a = 1;\n"}});
  // A new file answers a null originalHash together with the hash of its new content.
  EXPECT_EQ(created.dump(), Json({{"changed", "src/deep/new.ts"}, {"newHash", hash_bytes("let a = 1;\n")}, {"originalHash", nullptr}}).dump());
  // Empty content is still a successful write, and its answer also begins with the changed key.
  EXPECT_EQ(call("project_write", {{"path", "x"}, {"content", ""}}).text.substr(0, 11), "{\"changed\":");

  write_file(project / "aaa.txt", "aaa");
  // "aa" in "aaa" counts as one match here, so matches do not overlap; replacing the one at the
  // start gives "Xa".
  Json applied = ok("project_apply", {{"path", "aaa.txt"}, {"search", "aa"}, {"replacement", "X"}, {"expectedHash", hash_bytes("aaa")}});
  EXPECT_EQ(read_text(project / "aaa.txt"), "Xa");
  EXPECT_EQ(applied["originalHash"], hash_bytes("aaa"));
  EXPECT_EQ(applied["newHash"], hash_bytes("Xa"));

  write_file(project / "empty.txt", "");
  // An empty search in an empty file counts as exactly one match, while the same search in
  // "hello\n" was refused above.
  ok("project_apply", {{"path", "empty.txt"}, {"search", ""}, {"replacement", "filled"}, {"expectedHash", hash_bytes("")}});
  EXPECT_EQ(read_text(project / "empty.txt"), "filled");

  Json created2 = ok("project_create", {{"path", "made.txt"}, {"content", "m"}});
  EXPECT_TRUE(created2["originalHash"].is_null());
  // Deleting answers null. made.txt was created in this task, so its entry keeps an absent
  // original even though the file is gone.
  EXPECT_TRUE(ok("project_delete", {{"path", "made.txt"}, {"expectedHash", hash_bytes("m")}}).is_null());
  EXPECT_FALSE(fs::exists(project / "made.txt"));

  auto record = manifest(id);
  EXPECT_FALSE(record.files.at("src/deep/new.ts").original);
  EXPECT_EQ(record.files.at("aaa.txt").original_hash, hash_bytes("aaa"));
  EXPECT_FALSE(record.files.at("made.txt").original);
}

TEST_F(TaskCommands, BaselineTakenOncePerKey) {
  std::string id = begin();
  write_file(project / "a.txt", "one");
  ok("project_write", {{"path", "a.txt"}, {"content", "two"}, {"expectedHash", hash_bytes("one")}});
  ok("project_write", {{"path", "a.txt"}, {"content", "three"}, {"expectedHash", hash_bytes("two")}});
  // This write uses the spelling "./a.txt". Its expected hash is the hash of "three" because it
  // reaches the same file on disk.
  ok("project_write", {{"path", "./a.txt"}, {"content", "four"}, {"expectedHash", hash_bytes("three")}});
  auto record = manifest(id);
  // Two entries: the repeated writes under "a.txt" keep the first baseline, and "./a.txt" adds
  // one.
  ASSERT_EQ(record.files.size(), 2u);
  EXPECT_EQ(record.files.at("a.txt").original, std::vector<std::uint8_t>({'o', 'n', 'e'}));
  // Another spelling of the same file takes the baseline its first key took.
  EXPECT_EQ(record.files.at("./a.txt").original, std::vector<std::uint8_t>({'o', 'n', 'e'}));
}

// The baseline is recorded before the edit runs, so edits that fail still leave an entry behind.
TEST_F(TaskCommands, FailedEditAfterTheBaselineKeepsTheBaseline) {
  std::string id = begin();
  // Deleting a file that does not exist: absent baseline, then the platform's not-found text.
  EXPECT_EQ(err("project_delete", {{"path", "ghost.txt"}}), "No such file or directory (os error 2)");
  // Writing below a file: the folder cannot be made.
  write_file(project / "f.txt", "f");
  EXPECT_EQ(err("project_write", {{"path", "f.txt/x"}, {"content", "x"}}), "Not a directory (os error 20)");
  auto record = manifest(id);
  EXPECT_TRUE(record.files.contains("ghost.txt"));
  EXPECT_TRUE(record.files.contains("f.txt/x"));
  // Both files are absent now and were absent at the baseline, so neither appears in the change
  // list.
  EXPECT_EQ(ok("task_changes"), Json::array());

  // A manifest that cannot be written: the entry stays in memory; a repeated edit goes ahead.
  fs::remove_all(data / "checkpoints" / id);
  // A file in place of the checkpoint folder makes saving the manifest fail with ENOTDIR, and the
  // project file is not written.
  write_file(data / "checkpoints" / id, "blocker");
  EXPECT_EQ(err("project_write", {{"path", "n.txt"}, {"content", "1"}}), "Not a directory (os error 20)");
  EXPECT_FALSE(fs::exists(project / "n.txt"));
  ok("project_write", {{"path", "n.txt"}, {"content", "2"}});
  EXPECT_EQ(read_text(project / "n.txt"), "2");
}

// ---- change list

TEST_F(TaskCommands, ChangeListStatusesAndDiffs) {
  write_file(project / "mod.txt", "a\nb\nc\n");
  write_file(project / "del.txt", "1\n2\n3\n4\n");
  write_file(project / "crlf.txt", "x\ny\n");
  write_file(project / "bin.dat", std::string("\x00\xff\x01", 3));
  write_file(project / "tobin.txt", "t1\nt2\n");
  write_file(project / "same.txt", "same\n");
  std::string id = begin();
  // Passes the current hash only when the file exists, so new files are written without one.
  auto edit = [&](const char* path, const std::string& content) {
    auto current = read_text(project / path);
    Json args = {{"path", path}, {"content", content}};
    if (fs::exists(project / path)) args["expectedHash"] = hash_bytes(current);
    ok("project_write", args);
  };
  edit("mod.txt", "a\nB\nc\n");
  ok("project_delete", {{"path", "del.txt"}, {"expectedHash", hash_bytes("1\n2\n3\n4\n")}});
  edit("crlf.txt", "x\r\ny\r\n");
  edit("bin.dat", std::string("\x00\xfe", 2));
  edit("tobin.txt", "\xff\xfe");
  // Rewriting the same bytes leaves same.txt unchanged, so it is not listed.
  edit("same.txt", "same\n");
  edit("Z-new.txt", "one\ntwo\nthree\n");
  edit("empty-new.txt", "");
  // gone.txt is created and then deleted in the task, so it is absent at both ends and not listed.
  ok("project_write", {{"path", "gone.txt"}, {"content", "g"}});
  ok("project_delete", {{"path", "gone.txt"}, {"expectedHash", hash_bytes("g")}});

  Json changes = ok("task_changes");
  std::vector<std::string> paths;
  for (const auto& c : changes) paths.push_back(c["path"]);
  // Sorted by byte order, so upper-case "Z-new.txt" comes before the lower-case names.
  EXPECT_EQ(paths, (std::vector<std::string>{"Z-new.txt", "bin.dat", "crlf.txt", "del.txt", "empty-new.txt", "mod.txt", "tobin.txt"}));
  auto entry = [&](const std::string& path) {
    for (const auto& c : changes)
      if (c["path"] == path) return c;
    return Json();
  };
  // crlf.txt counts 2 and 2 because every line differs by its "\r". A binary side gives the text
  // "Binary file changed", yet tobin.txt still counts its two text lines as deletions. An empty
  // new file is "A" with an empty diff.
  struct Expect {
    const char* path;
    const char* status;
    int additions, deletions;
    std::string diff;
  } expected[] = {
      {"Z-new.txt", "A", 3, 0, "--- a/Z-new.txt\n+++ b/Z-new.txt\n@@ -0,0 +1,3 @@\n+one\n+two\n+three\n"},
      {"bin.dat", "M", 0, 0, "Binary file changed"},
      {"crlf.txt", "M", 2, 2, "--- a/crlf.txt\n+++ b/crlf.txt\n@@ -1,2 +1,2 @@\n-x\n-y\n+x\r\n+y\r\n"},
      {"del.txt", "D", 0, 4, "--- a/del.txt\n+++ b/del.txt\n@@ -1,4 +0,0 @@\n-1\n-2\n-3\n-4\n"},
      {"empty-new.txt", "A", 0, 0, ""},
      {"mod.txt", "M", 1, 1, "--- a/mod.txt\n+++ b/mod.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {"tobin.txt", "M", 0, 2, "Binary file changed"},
  };
  // Every entry also carries the active task's id as its checkpointId.
  for (const auto& e : expected) {
    Json c = entry(e.path);
    EXPECT_EQ(c["status"], e.status) << e.path;
    EXPECT_EQ(c["additions"], e.additions) << e.path;
    EXPECT_EQ(c["deletions"], e.deletions) << e.path;
    EXPECT_EQ(c["diff"], e.diff) << e.path;
    EXPECT_EQ(c["checkpointId"], id) << e.path;
  }
  // Keys of each entry in their declared order.
  std::string text = call("task_changes").text;
  EXPECT_TRUE(text.starts_with("[{\"path\":\"Z-new.txt\",\"status\":\"A\",\"additions\":3,\"deletions\":0,\"diff\":")) << text;

  // Changed back by hand: the entry drops out.
  write_file(project / "mod.txt", "a\nb\nc\n");
  // Seven entries before, six now: only mod.txt went.
  EXPECT_EQ(ok("task_changes").size(), 6u);
}

// Keys stay as the caller spelled them, while the file is reached through the cleaned-up path:
// backslashes act as separators, and "." and doubled slashes are dropped.
TEST_F(TaskCommands, KeysWithBackslashesOrDotsReadTheFileTheEditWrote) {
  begin();
  ok("project_write", {{"path", "dir\\sub\\file.txt"}, {"content", "x\n"}});
  ok("project_write", {{"path", "./dir//other.txt"}, {"content", "y\n"}});
  EXPECT_EQ(read_text(project / "dir/sub/file.txt"), "x\n");
  Json changes = ok("task_changes");
  ASSERT_EQ(changes.size(), 2u);
  // Key order puts "." (0x2E) before "d" (0x64).
  EXPECT_EQ(changes[0]["path"], "./dir//other.txt");
  EXPECT_EQ(changes[0]["status"], "A");
  EXPECT_EQ(changes[1]["path"], "dir\\sub\\file.txt");
  // A hunk of one line is written as "+1", without a count.
  EXPECT_EQ(changes[1]["diff"], "--- a/dir\\sub\\file.txt\n+++ b/dir\\sub\\file.txt\n@@ -0,0 +1 @@\n+x\n");
}

// ---- review and undo

TEST_F(TaskCommands, RejectEachKindOfChange) {
  write_file(project / "keep/deep/old.txt", "old\n");
  write_file(project / "mod.txt", "before");
  std::string id = begin();
  ok("project_write", {{"path", "created.txt"}, {"content", "new"}});
  ok("project_delete", {{"path", "keep/deep/old.txt"}, {"expectedHash", hash_bytes("old\n")}});
  // Also removes the emptied parent folders, so rejecting the delete has to create them again.
  fs::remove_all(project / "keep");
  ok("project_write", {{"path", "mod.txt"}, {"content", "after"}, {"expectedHash", hash_bytes("before")}});
  ok("project_write", {{"path", "hand.txt"}, {"content", "h"}});
  // hand.txt was made by the task and then removed by hand, so it is absent and has no original.
  fs::remove(project / "hand.txt");

  Json accepted = ok("task_accept_file", {{"path", "mod.txt"}});
  EXPECT_EQ(accepted.size(), 3u);
  // Entries are looked up by their exact key, so both "nope" and "./mod.txt" are unknown.
  EXPECT_EQ(err("task_accept_file", {{"path", "nope"}}), "File is not part of this task.");
  EXPECT_EQ(err("task_reject_file", {{"path", "./mod.txt"}}), "File is not part of this task.");

  // Each rejection answers an array of the remaining entries, which is empty after mod.txt.
  EXPECT_EQ(ok("task_reject_file", {{"path", "created.txt"}}).size(), 2u);
  EXPECT_FALSE(fs::exists(project / "created.txt"));
  // Rejecting the delete writes old.txt back, together with the folders above it.
  ok("task_reject_file", {{"path", "keep/deep/old.txt"}});
  EXPECT_EQ(read_text(project / "keep/deep/old.txt"), "old\n");
  // mod.txt was accepted above, yet it can still be rejected here, back to "before".
  Json last = ok("task_reject_file", {{"path", "mod.txt"}});
  EXPECT_EQ(read_text(project / "mod.txt"), "before");
  EXPECT_EQ(last, Json::array());
  // hand.txt still has an entry, so rejecting it succeeds although it is absent now.
  ok("task_reject_file", {{"path", "hand.txt"}});
  // Rejected entries leave the manifest, and the task stays active with no entries.
  EXPECT_TRUE(manifest(id).files.empty());
  EXPECT_TRUE(ok("task_accept_all").is_null());
}

// Accepting and rejecting single files are refused without a task, while reject all and the change
// list answer empty results.
TEST_F(TaskCommands, NoActiveTask) {
  EXPECT_EQ(err("task_accept_all"), "No active task");
  EXPECT_EQ(err("task_accept_file", {{"path", "a"}}), "No active task");
  EXPECT_EQ(err("task_reject_file", {{"path", "a"}}), "No active task");
  EXPECT_TRUE(ok("task_reject_all").is_null());
  EXPECT_EQ(ok("task_changes"), Json::array());
}

TEST_F(TaskCommands, RejectAllStopsAtAFailureAndCanBeRepeated) {
  write_file(project / "b.txt", "b0");
  write_file(project / "c.txt", "c0");
  std::string id = begin();
  ok("project_write", {{"path", "a.txt"}, {"content", "a1"}});
  ok("project_write", {{"path", "b.txt"}, {"content", "b1"}, {"expectedHash", hash_bytes("b0")}});
  ok("project_write", {{"path", "c.txt"}, {"content", "c1"}, {"expectedHash", hash_bytes("c0")}});
  // b.txt cannot be written back while a folder stands in its place.
  fs::remove(project / "b.txt");
  fs::create_directories(project / "b.txt/inner");
  // Entries are handled in key order: a.txt is removed, b.txt fails, and c.txt is never reached.
  EXPECT_EQ(err("task_reject_all"), "Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(project / "a.txt"));
  EXPECT_EQ(read_text(project / "c.txt"), "c1");
  EXPECT_EQ(ok("task_changes").size(), 2u);  // still active with all three entries
  fs::remove_all(project / "b.txt");
  // Repeating succeeds once the folder is gone. Afterwards no task is active.
  EXPECT_TRUE(ok("task_reject_all").is_null());
  EXPECT_EQ(read_text(project / "b.txt"), "b0");
  EXPECT_EQ(read_text(project / "c.txt"), "c0");
  EXPECT_EQ(err("task_accept_all"), "No active task");
  EXPECT_EQ(manifest(id).files.size(), 3u);  // the manifest keeps every baseline

  // Undo by id after reject all writes the same baselines again.
  write_file(project / "c.txt", "changed by hand");
  write_file(project / "a.txt", "again");
  // Undo by id works without an active task. It writes baselines over changes made by hand and
  // removes files that had no original.
  EXPECT_TRUE(ok("task_undo_checkpoint", {{"checkpointId", id}}).is_null());
  EXPECT_EQ(read_text(project / "c.txt"), "c0");
  EXPECT_FALSE(fs::exists(project / "a.txt"));
}

TEST_F(TaskCommands, UndoReadsAManifestWithOddUnknownMembers) {
  open(project);
  write_file(project / "a.txt", "changed");
  // Valid JSON that does not fit in a double, and a lone surrogate; an unknown member holding them
  // must not stop the undo.
  for (std::string value : {"1e400", "-1e400", "\"\\ud800\""}) {
    TaskCheckpoint task{"odd", project, {}, "c"};
    task.files["a.txt"] = Baseline{std::vector<std::uint8_t>{'o', 'l', 'd'}, hash_bytes("old")};
    std::string text = *serialize_task_checkpoint(task);
    // Offset 1 is just after the opening brace, so the odd member comes first.
    text.insert(1, "\"note\":" + value + ",");
    write_file(data / "checkpoints" / "odd" / "manifest.json", text);
    write_file(project / "a.txt", "changed");
    EXPECT_TRUE(ok("task_undo_checkpoint", {{"checkpointId", "odd"}}).is_null()) << value;
    EXPECT_EQ(read_text(project / "a.txt"), "old") << value;
  }
  // Nested too deep: refused with the reader's message, nothing restored.
  for (std::size_t depth : {std::size_t{1000}, std::size_t{100000}, std::size_t{1000000}}) {
    TaskCheckpoint task{"deep", project, {}, "c"};
    task.files["a.txt"] = Baseline{std::vector<std::uint8_t>{'o', 'l', 'd'}, hash_bytes("old")};
    std::string text = *serialize_task_checkpoint(task);
    text.insert(1, "\"note\":" + std::string(depth, '[') + std::string(depth, ']') + ",");
    write_file(data / "checkpoints" / "deep" / "manifest.json", text);
    write_file(project / "a.txt", "changed");
    // The column is the same at all three depths, so the reader stops at a fixed nesting depth
    // instead of reading the whole note.
    EXPECT_EQ(err("task_undo_checkpoint", {{"checkpointId", "deep"}}), "recursion limit exceeded at line 1 column 135") << depth;
    // The refused undo restored nothing.
    EXPECT_EQ(read_text(project / "a.txt"), "changed") << depth;
  }
}

TEST_F(TaskCommands, UndoRefusals) {
  std::string id = begin();
  ok("project_write", {{"path", "a.txt"}, {"content", "a"}});
  // An unknown id surfaces the platform's not-found error.
  EXPECT_EQ(err("task_undo_checkpoint", {{"checkpointId", "task-1-none"}}), "No such file or directory (os error 2)");
  // ".." is refused outright, instead of being reduced like the separated id below.
  EXPECT_EQ(err("task_undo_checkpoint", {{"checkpointId", ".."}}), "Invalid checkpoint");
  // An id with separators names the folder of its last component.
  EXPECT_TRUE(ok("task_undo_checkpoint", {{"checkpointId", "../../" + id}}).is_null());
  // The undo removed a.txt, which had been created in the task.
  EXPECT_FALSE(fs::exists(project / "a.txt"));

  fs::path other = fs::canonical(other_folder());
  open(other);
  // Undo compares the manifest's root with the open project.
  EXPECT_EQ(err("task_undo_checkpoint", {{"checkpointId", id}}), "Checkpoint belongs to another project.");
  open(project);

  // A manifest edited by hand: a key that climbs out restores nothing from there on.
  fs::path outside = other_folder();
  write_file(outside / "victim.txt", "safe");
  std::string relative_out = "../" + outside.filename().string() + "/victim.txt";
  TaskCheckpoint forged{"forged", project, {}, "c"};
  forged.files["-first.txt"] = Baseline{std::vector<std::uint8_t>{'A'}, hash_bytes("A")};
  forged.files[relative_out] = Baseline{std::vector<std::uint8_t>{'X'}, hash_bytes("X")};
  // "-" (0x2D) sorts before "." (0x2E), so "-first.txt" comes before the climbing key and "z.txt"
  // comes after it.
  forged.files["z.txt"] = Baseline{std::vector<std::uint8_t>{'Z'}, hash_bytes("Z")};
  write_file(data / "checkpoints" / "forged" / "manifest.json", *serialize_task_checkpoint(forged));
  EXPECT_EQ(err("task_undo_checkpoint", {{"checkpointId", "forged"}}), "Path is outside the opened project.");
  EXPECT_EQ(read_text(project / "-first.txt"), "A");  // before the bad key in byte order
  EXPECT_EQ(read_text(outside / "victim.txt"), "safe");
  // z.txt comes after the refused key, so it was not restored.
  EXPECT_FALSE(fs::exists(project / "z.txt"));

  write_file(data / "checkpoints" / "broken" / "manifest.json", "{\"id\":\"x\"");
  // A truncated manifest gives the JSON reader's own message with its position.
  EXPECT_EQ(err("task_undo_checkpoint", {{"checkpointId", "broken"}}), "EOF while parsing an object at line 1 column 9");
}

}  // namespace
}  // namespace zandrel::tasks
