// Baselines belong to the file that a key reached when the task first touched it: links moved
// during a task, files reached under several spellings, and what a rejected deletion brings back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/test_support.h"
#include "commands/test_support.h"
#include "workspace/content_hash.h"

namespace zandrel::tasks {
namespace {
namespace fs = std::filesystem;
using zandrel::testing::Answer;
using zandrel::testing::read_text;
using zandrel::testing::write_file;

constexpr const char* kLeadsElsewhere =
    "This path now leads to another file than the one the task changed; nothing was restored.";

class FirstTouch : public testing::ProjectCommands {
 protected:
  Answer review(const std::string& how, const std::string& id) {
    if (how == "task_reject_all") return call(how);
    if (how == "task_undo_checkpoint") return call(how, {{"checkpointId", id}});
    return call("task_reject_file", {{"path", how}});
  }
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
  const char* const reviews[] = {"v2/new.txt", "current/new.txt", "task_reject_all", "task_undo_checkpoint"};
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
    if (what == "task_undo_checkpoint") {
      // The manifest alone cannot tell which key the link moved: nothing is restored.
      EXPECT_EQ(reviewed.text, kLeadsElsewhere);
      EXPECT_EQ(read_text(project / "v2/new.txt"), "edited\n");
      EXPECT_EQ(read_text(project / "v1/new.txt"), "task\n");
      continue;
    }
    ASSERT_TRUE(reviewed.ok) << what << ": " << reviewed.text;
    ASSERT_TRUE(fs::exists(project / "v2/new.txt")) << what << ": the user's file was deleted";
    EXPECT_EQ(read_text(project / "v2/new.txt"), what == "current/new.txt" ? "edited\n" : "user's\n") << what;
    EXPECT_EQ(fs::exists(project / "v1/new.txt"), what == "v2/new.txt") << what;
  }
}

// A file link moved from a.txt to b.txt: rejecting never writes one file's original into the other.
TEST_F(FirstTouch, AFileLinkMovedDuringTheTask) {
  const char* const reviews[] = {"b.txt", "lnk", "task_reject_all", "task_undo_checkpoint"};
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
    if (what == "task_undo_checkpoint") {
      EXPECT_EQ(reviewed.text, kLeadsElsewhere);
      EXPECT_EQ(read_text(project / "a.txt"), "a-edit\n");
      EXPECT_EQ(read_text(project / "b.txt"), "b-edit\n");
      continue;
    }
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

// A file deleted by the task and created again in its place by someone else is not the task's
// to remove; a file the task created and deleted again, then created under another spelling, is.
TEST_F(FirstTouch, RejectRemovesOnlyAFileTheTaskCreated) {
  begin();
  ok("project_write", {{"path", "made.txt"}, {"content", "task\n"}});
  fs::remove(project / "made.txt");
  write_file(project / "made.txt", "user's own\n");
  ASSERT_TRUE(call("task_reject_file", {{"path", "made.txt"}}).ok);
  EXPECT_EQ(read_text(project / "made.txt"), "user's own\n");

  ok("project_write", {{"path", "twice.txt"}, {"content", "1\n"}});
  ok("project_delete", {{"path", "twice.txt"}, {"expectedHash", hash_bytes("1\n")}});
  ok("project_write", {{"path", "./twice.txt"}, {"content", "2\n"}});
  ASSERT_TRUE(call("task_reject_all").ok);
  EXPECT_FALSE(fs::exists(project / "twice.txt"));
}

// A rejected deletion brings back the file's mode, and a link as a link.
TEST_F(FirstTouch, ARejectedDeletionRestoresModeAndLinks) {
  for (const char* how : {"key", "task_reject_all"}) {
    clear();
    write_file(project / "run.sh", "#!/bin/sh\n");
    fs::permissions(project / "run.sh", fs::perms(0755));
    write_file(project / "private.txt", "p\n");
    fs::permissions(project / "private.txt", fs::perms(0600));
    write_file(project / "a.txt", "A\n");
    fs::create_symlink("a.txt", project / "lnk");
    fs::create_symlink("missing.txt", project / "dangling");
    begin();
    ok("project_delete", {{"path", "run.sh"}, {"expectedHash", hash_bytes("#!/bin/sh\n")}});
    ok("project_delete", {{"path", "private.txt"}, {"expectedHash", hash_bytes("p\n")}});
    ok("project_delete", {{"path", "lnk"}, {"expectedHash", hash_bytes("A\n")}});
    ok("project_delete", {{"path", "dangling"}});
    EXPECT_EQ(change_of("lnk")["status"], "D") << how;
    if (std::string(how) == "key") {
      for (const char* key : {"run.sh", "private.txt", "lnk", "dangling"})
        EXPECT_TRUE(call("task_reject_file", {{"path", key}}).ok) << key;
    } else {
      ASSERT_TRUE(call(how).ok);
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

}  // namespace
}  // namespace zandrel::tasks
