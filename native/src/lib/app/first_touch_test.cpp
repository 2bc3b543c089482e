// Baselines belong to the file that a key reached when the task first touched it: links moved
// during a task, files reached under several spellings, and what a rejected deletion brings back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/test_support.h"
#include "tasks/task_state.h"
#include "commands/test_support.h"
#include "workspace/content_hash.h"

namespace zandrel::tasks {
namespace {
namespace fs = std::filesystem;
using zandrel::testing::Answer;
using zandrel::testing::read_text;
using zandrel::testing::write_file;

std::string leads_elsewhere(const std::string& key) {
  return key + ": this path now leads to another file than the one the task changed; it was not restored.";
}

class FirstTouch : public testing::ProjectCommands {
 protected:
  // A review: "task_reject_all", "task_undo_checkpoint", "undo after a restart" (the task dropped
  // from memory first, as in a new process), or the rejection of the key `how`.
  Answer review(const std::string& how, const std::string& id) {
    if (how == "task_reject_all") return call(how);
    if (how == "undo after a restart") restart();
    if (how == "task_undo_checkpoint" || how == "undo after a restart")
      return call("task_undo_checkpoint", {{"checkpointId", id}});
    return call("task_reject_file", {{"path", how}});
  }
  void restart() { (**states.get<TaskState>().task.lock()).reset(); }
  // Whether the review was an undo, in this process or a later one.
  static bool is_undo(const std::string& how) { return how == "task_undo_checkpoint" || how == "undo after a restart"; }
  Json change_of(const std::string& key) {
    for (const auto& c : ok("task_changes"))
      if (c["path"] == key) return c;
    return Json();
  }
  // Empties the project folder, which stays open.
  void clear() {
    for (const auto& entry : fs::directory_iterator(project)) fs::remove_all(entry.path());
  }
  void retarget(const std::string& link, const std::string& target) {
    fs::remove(project / link);
    fs::create_symlink(target, project / link);
  }
};

// A release link moved from v1 to v2 during the task: the user's v2/new.txt is its own file.
TEST_F(FirstTouch, AFolderLinkMovedDuringTheTask) {
  const char* const reviews[] = {"v2/new.txt", "current/new.txt", "task_reject_all", "task_undo_checkpoint",
                                 "undo after a restart"};
  for (const char* how : reviews) {
    const std::string what = how;
    clear();
    fs::create_directories(project / "v1");
    write_file(project / "v2/new.txt", "user's\n");
    fs::create_directory_symlink("v1", project / "current");
    const std::string id = begin();
    ok("project_create", {{"path", "current/new.txt"}, {"content", "task\n"}});
    retarget("current", "v2");
    ok("project_write", {{"path", "v2/new.txt"}, {"content", "edited\n"}, {"expectedHash", hash_bytes("user's\n")}});

    Json v2 = change_of("v2/new.txt");
    EXPECT_EQ(v2["status"], "M") << what;
    EXPECT_EQ(v2["diff"], "--- a/v2/new.txt\n+++ b/v2/new.txt\n@@ -1 +1 @@\n-user's\n+edited\n") << what;
    // The created file is still where the task made it.
    EXPECT_EQ(change_of("current/new.txt")["status"], "A") << what;
    EXPECT_EQ(change_of("current/new.txt")["diff"],
              "--- a/current/new.txt\n+++ b/current/new.txt\n@@ -0,0 +1 @@\n+task\n")
        << what;

    Answer reviewed = review(how, id);
    ASSERT_TRUE(reviewed.ok) << what << ": " << reviewed.text;
    ASSERT_TRUE(fs::exists(project / "v2/new.txt")) << what << ": the user's file was deleted";
    EXPECT_EQ(read_text(project / "v2/new.txt"), what == "current/new.txt" ? "edited\n" : "user's\n") << what;
    EXPECT_EQ(fs::exists(project / "v1/new.txt"), what == "v2/new.txt") << what;
  }
}

// A file link moved from a.txt to b.txt: rejecting never writes one file's original into the other.
TEST_F(FirstTouch, AFileLinkMovedDuringTheTask) {
  const char* const reviews[] = {"b.txt", "lnk", "task_reject_all", "task_undo_checkpoint", "undo after a restart"};
  for (const char* how : reviews) {
    const std::string what = how;
    clear();
    write_file(project / "a.txt", "A\n");
    write_file(project / "b.txt", "B\n");
    fs::create_symlink("a.txt", project / "lnk");
    const std::string id = begin();
    ok("project_write", {{"path", "lnk"}, {"content", "a-edit\n"}, {"expectedHash", hash_bytes("A\n")}});
    retarget("lnk", "b.txt");
    ok("project_write", {{"path", "b.txt"}, {"content", "b-edit\n"}, {"expectedHash", hash_bytes("B\n")}});

    EXPECT_EQ(change_of("b.txt")["diff"], "--- a/b.txt\n+++ b/b.txt\n@@ -1 +1 @@\n-B\n+b-edit\n") << what;
    EXPECT_EQ(change_of("lnk")["diff"], "--- a/lnk\n+++ b/lnk\n@@ -1 +1 @@\n-A\n+a-edit\n") << what;

    Answer reviewed = review(how, id);
    ASSERT_TRUE(reviewed.ok) << what << ": " << reviewed.text;
    EXPECT_EQ(read_text(project / "a.txt"), what == "b.txt" ? "a-edit\n" : "A\n") << what;
    EXPECT_EQ(read_text(project / "b.txt"), what == "lnk" ? "b-edit\n" : "B\n") << what;
    EXPECT_TRUE(fs::is_symlink(project / "lnk")) << what;
  }
}

// A file that a later key reaches through a hard link or a folder link is the same file: the
// later key restores the original from before the task, whichever key is rejected.
TEST_F(FirstTouch, AnotherSpellingOfTheSameFileSharesItsBaseline) {
  const std::pair<const char*, const char*> pairs[] = {{"a.txt", "hard.txt"}, {"hard.txt", "a.txt"},
                                                       {"a.txt", "dir/a.txt"}, {"dir/hard.txt", "a.txt"}};
  for (const auto& [first, second] : pairs) {
    const std::string what = std::string(first) + " then " + second;
    clear();
    write_file(project / "a.txt", "original\n");
    fs::create_hard_link(project / "a.txt", project / "hard.txt");
    fs::create_directory_symlink(".", project / "dir");
    begin();
    ok("project_write", {{"path", first}, {"content", "one\n"}, {"expectedHash", hash_bytes("original\n")}});
    ok("project_write", {{"path", second}, {"content", "two\n"}, {"expectedHash", hash_bytes("one\n")}});
    ASSERT_TRUE(call("task_reject_file", {{"path", second}}).ok) << what;
    EXPECT_EQ(read_text(project / "a.txt"), "original\n") << what;
  }
}

// The reviews that take the whole task back, and the rejection of one key.
const char* const kEveryReview[] = {"key", "task_reject_all", "task_undo_checkpoint", "undo after a restart"};

// A file that the task created is removed by every review, whatever was done to it since: saved
// by rename (most editors, sed -i, cp then mv) it has another inode, and it is still the file the
// change list shows as added.
TEST_F(FirstTouch, EveryReviewRemovesAFileTheTaskCreated) {
  using Touch = void (*)(const fs::path&);
  const std::pair<const char*, Touch> touches[] = {
      {"left as it is", [](const fs::path&) {}},
      {"saved by rename",
       [](const fs::path& file) {
         write_file(file.string() + ".tmp", "touched up\n");
         fs::rename(file.string() + ".tmp", file);
       }},
      {"deleted and made again", [](const fs::path& file) {
         fs::remove(file);
         write_file(file, "again\n");
       }}};
  for (const auto& [touched, touch] : touches)
    for (const char* how : kEveryReview) {
      const std::string what = std::string(touched) + ", " + how;
      clear();
      const std::string id = begin();
      ok("project_create", {{"path", "n.txt"}, {"content", "task\n"}});
      ok("project_write", {{"path", "sub/m.txt"}, {"content", "task\n"}});
      touch(project / "n.txt");
      touch(project / "sub/m.txt");
      EXPECT_EQ(change_of("n.txt")["status"], "A") << what;
      if (std::string(how) == "key") {
        ASSERT_TRUE(review("n.txt", id).ok) << what;
        ASSERT_TRUE(review("sub/m.txt", id).ok) << what;
        EXPECT_EQ(ok("task_changes"), Json::array()) << what;
      } else {
        Answer reviewed = review(how, id);
        ASSERT_TRUE(reviewed.ok) << what << ": " << reviewed.text;
      }
      EXPECT_FALSE(fs::exists(project / "n.txt")) << what;
      EXPECT_FALSE(fs::exists(project / "sub/m.txt")) << what;
    }

  // A folder that stands there now cannot be removed as a file: the system's message, and the
  // task stays active with every entry (what was restored before stays restored).
  clear();
  const std::string id = begin();
  ok("project_create", {{"path", "a.txt"}, {"content", "a\n"}});
  ok("project_create", {{"path", "n.txt"}, {"content", "task\n"}});
  fs::remove(project / "n.txt");
  fs::create_directory(project / "n.txt");
  const std::string is_a_folder = "Is a directory (os error 21)";
  EXPECT_EQ(err("task_reject_all"), is_a_folder);
  EXPECT_FALSE(fs::exists(project / "a.txt"));
  EXPECT_EQ(err("task_reject_file", {{"path", "n.txt"}}), is_a_folder);
  EXPECT_EQ(err("task_undo_checkpoint", {{"checkpointId", id}}), is_a_folder);
  fs::remove(project / "n.txt");
  ok("task_reject_file", {{"path", "a.txt"}});
  ok("task_reject_all");
}

// A link that the task deleted comes back as that link, and the file behind it, which the task
// never changed, keeps what the user wrote since.
TEST_F(FirstTouch, ARejectedLinkDeletionLeavesTheFileBehindIt) {
  for (const char* how : kEveryReview) {
    clear();
    write_file(project / "a.txt", "A\n");
    fs::create_symlink("a.txt", project / "lnk");
    const std::string id = begin();
    ok("project_delete", {{"path", "lnk"}, {"expectedHash", hash_bytes("A\n")}});
    write_file(project / "a.txt", "user's edit\n");
    EXPECT_EQ(change_of("lnk")["status"], "D") << how;
    Answer reviewed = review(std::string(how) == "key" ? "lnk" : how, id);
    ASSERT_TRUE(reviewed.ok) << how << ": " << reviewed.text;
    ASSERT_TRUE(fs::is_symlink(project / "lnk")) << how;
    EXPECT_EQ(fs::read_symlink(project / "lnk"), "a.txt") << how;
    EXPECT_EQ(read_text(project / "a.txt"), "user's edit\n") << how;
  }
}

// A write through a dangling link created the file it names: every review removes that file and
// keeps the user's link.
TEST_F(FirstTouch, AWriteThroughADanglingLinkIsTakenBack) {
  for (const char* how : kEveryReview) {
    clear();
    fs::create_symlink("made.txt", project / "later");
    const std::string id = begin();
    ok("project_write", {{"path", "later"}, {"content", "task\n"}});
    ASSERT_TRUE(fs::is_regular_file(project / "made.txt")) << how;
    Answer reviewed = review(std::string(how) == "key" ? "later" : how, id);
    ASSERT_TRUE(reviewed.ok) << how << ": " << reviewed.text;
    EXPECT_FALSE(fs::exists(fs::symlink_status(project / "made.txt"))) << how;
    ASSERT_TRUE(fs::is_symlink(project / "later")) << how;
    EXPECT_EQ(fs::read_symlink(project / "later"), "made.txt") << how;
  }
}

// The user moved the task's file away and left a link to it, which the task then deleted: the
// link comes back, and the file behind it, the task's own, gets its original back.
TEST_F(FirstTouch, ALinkToTheTasksMovedFileIsRestoredWithIt) {
  for (const char* how : kEveryReview) {
    clear();
    write_file(project / "x.txt", "original\n");
    const std::string id = begin();
    ok("project_write", {{"path", "x.txt"}, {"content", "task\n"}, {"expectedHash", hash_bytes("original\n")}});
    fs::rename(project / "x.txt", project / "z.txt");
    fs::create_symlink("z.txt", project / "x.txt");
    ok("project_delete", {{"path", "x.txt"}, {"expectedHash", hash_bytes("task\n")}});
    Answer reviewed = review(std::string(how) == "key" ? "x.txt" : how, id);
    ASSERT_TRUE(reviewed.ok) << how << ": " << reviewed.text;
    ASSERT_TRUE(fs::is_symlink(project / "x.txt")) << how;
    EXPECT_EQ(fs::read_symlink(project / "x.txt"), "z.txt") << how;
    EXPECT_EQ(read_text(project / "z.txt"), "original\n") << how;
  }
}

// A deletion is taken back with the file's mode, and a link as a link, by every review.
TEST_F(FirstTouch, ARejectedDeletionRestoresModeAndLinks) {
  for (const char* how : kEveryReview) {
    clear();
    write_file(project / "run.sh", "#!/bin/sh\n");
    fs::permissions(project / "run.sh", fs::perms(0755));
    write_file(project / "private.txt", "p\n");
    fs::permissions(project / "private.txt", fs::perms(0600));
    write_file(project / "a.txt", "A\n");
    fs::create_symlink("a.txt", project / "lnk");
    fs::create_symlink("missing.txt", project / "dangling");
    const std::string id = begin();
    ok("project_delete", {{"path", "run.sh"}, {"expectedHash", hash_bytes("#!/bin/sh\n")}});
    ok("project_delete", {{"path", "private.txt"}, {"expectedHash", hash_bytes("p\n")}});
    ok("project_delete", {{"path", "lnk"}, {"expectedHash", hash_bytes("A\n")}});
    ok("project_delete", {{"path", "dangling"}});
    EXPECT_EQ(change_of("lnk")["status"], "D") << how;
    if (std::string(how) == "key") {
      for (const char* key : {"run.sh", "private.txt", "lnk", "dangling"})
        EXPECT_TRUE(call("task_reject_file", {{"path", key}}).ok) << key;
    } else {
      Answer reviewed = review(how, id);
      ASSERT_TRUE(reviewed.ok) << how << ": " << reviewed.text;
    }
    EXPECT_EQ(fs::status(project / "run.sh").permissions(), fs::perms(0755)) << how;
    EXPECT_EQ(fs::status(project / "private.txt").permissions(), fs::perms(0600)) << how;
    EXPECT_EQ(read_text(project / "run.sh"), "#!/bin/sh\n") << how;
    ASSERT_TRUE(fs::is_symlink(project / "lnk")) << how;
    EXPECT_EQ(fs::read_symlink(project / "lnk"), "a.txt") << how;
    EXPECT_EQ(read_text(project / "a.txt"), "A\n") << how;
    ASSERT_TRUE(fs::is_symlink(project / "dangling")) << how;
    EXPECT_EQ(fs::read_symlink(project / "dangling"), "missing.txt") << how;
  }
}

// The task's folder moved and a link to it left in its place: the file there is the very file the
// task wrote, listed as changed and restored where it now is.
TEST_F(FirstTouch, AMovedFolderWithALinkInItsPlace) {
  for (const char* how : kEveryReview) {
    clear();
    write_file(project / "d/f.txt", "original\n");
    const std::string id = begin();
    ok("project_write", {{"path", "d/f.txt"}, {"content", "task\n"}, {"expectedHash", hash_bytes("original\n")}});
    fs::rename(project / "d", project / "e");
    fs::create_directory_symlink("e", project / "d");
    EXPECT_EQ(change_of("d/f.txt")["status"], "M") << how;
    Answer reviewed = review(std::string(how) == "key" ? "d/f.txt" : how, id);
    ASSERT_TRUE(reviewed.ok) << how << ": " << reviewed.text;
    EXPECT_EQ(read_text(project / "e/f.txt"), "original\n") << how;
    EXPECT_TRUE(fs::is_symlink(project / "d")) << how;
  }
}

// The user replaced the task's folder by a link to another folder: the file that the key reaches
// now is the user's own. Every review refuses, naming the path, and leaves it and the task as
// they were; a further edit of the key is refused as a conflict.
TEST_F(FirstTouch, AFolderReplacedByALinkToAnotherIsNeverWritten) {
  for (const char* how : kEveryReview) {
    clear();
    write_file(project / "sub/x.txt", "original\n");
    write_file(project / "other/x.txt", "user's\n");
    const std::string id = begin();
    ok("project_write", {{"path", "sub/x.txt"}, {"content", "task\n"}, {"expectedHash", hash_bytes("original\n")}});
    fs::remove_all(project / "sub");
    fs::create_directory_symlink("other", project / "sub");
    Answer reviewed = review(std::string(how) == "key" ? "sub/x.txt" : how, id);
    EXPECT_FALSE(reviewed.ok) << how;
    EXPECT_EQ(reviewed.text, leads_elsewhere("sub/x.txt")) << how;
    EXPECT_EQ(read_text(project / "other/x.txt"), "user's\n") << how;
    if (!is_undo(how)) {
      EXPECT_EQ(change_of("sub/x.txt")["status"], "D") << how;
      EXPECT_EQ(err("project_write", {{"path", "sub/x.txt"}, {"content", "again\n"},
                                      {"expectedHash", hash_bytes("user's\n")}}),
                "Conflict: this path now leads to another file than the one the task changed. No content was "
                "overwritten.")
          << how;
      EXPECT_EQ(read_text(project / "other/x.txt"), "user's\n") << how;
    }
  }
}

// A checkpoint of an earlier version holds no record of changes, and may hold two spellings of one
// file with different baselines: undo restores the baseline taken first, that of the plain
// spelling, or the absent one of a file that the task created.
TEST_F(FirstTouch, UndoOfAnEarlierCheckpointRestoresTheBaselineTakenFirst) {
  struct Case {
    const char* first;
    const char* later;
    bool created;
  };
  const Case cases[] = {{"a.txt", "./a.txt", false}, {"sub/a.txt", "sub\\a.txt", false}, {"a.txt", "./a.txt", true},
                        {"sub/a.txt", "sub//a.txt", true}};
  for (const auto& [first, later, created] : cases) {
    const std::string what = std::string(first) + (created ? " created" : " changed");
    clear();
    const std::string original = "original\n";
    if (!created) write_file(project / first, original);
    const std::string id = begin();
    if (created) {
      ok("project_create", {{"path", first}, {"content", "one\n"}});
    } else {
      ok("project_write", {{"path", first}, {"content", "one\n"}, {"expectedHash", hash_bytes(original)}});
    }
    ok("project_write", {{"path", later}, {"content", "two\n"}, {"expectedHash", hash_bytes("one\n")}});
    // As an earlier version wrote it: the later spelling's baseline is the task's first write, and
    // no record of changes.
    const fs::path dir = data / "checkpoints" / id;
    fs::remove(dir / "changes.json");
    std::string manifest = read_text(dir / "manifest.json");
    const std::string shared = created ? "{\"original\":null,\"original_hash\":null}"
                                       : "{\"original\":[111,114,105,103,105,110,97,108,10],\"original_hash\":\"" +
                                             hash_bytes(original) + "\"}";
    const std::string one = "{\"original\":[111,110,101,10],\"original_hash\":\"" + hash_bytes("one\n") + "\"}";
    std::string later_key = Json(std::string(later)).dump();
    auto at = manifest.find(later_key + ":" + shared);
    ASSERT_NE(at, std::string::npos) << what << ": " << manifest;
    manifest.replace(at + later_key.size() + 1, shared.size(), one);
    write_file(dir / "manifest.json", manifest);
    restart();

    Answer undone = call("task_undo_checkpoint", {{"checkpointId", id}});
    ASSERT_TRUE(undone.ok) << what << ": " << undone.text;
    if (created) {
      EXPECT_FALSE(fs::exists(project / first)) << what;
    } else {
      EXPECT_EQ(read_text(project / first), original) << what;
    }
  }
}

}  // namespace
}  // namespace zandrel::tasks
