// The project boundary through the commands: every separator form of a protected name, links
// that would create a secret, named pipes that would block, and another program swapping a
// folder for a link to the outside while the commands run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "app/test_support.h"
#include "commands/test_support.h"
#include "platform/unprivileged.h"
#include "tasks/change_list.h"
#include "workspace/content_hash.h"

namespace zandrel::tasks {
namespace {
namespace fs = std::filesystem;
using zandrel::testing::Answer;
using zandrel::testing::read_text;
using zandrel::testing::write_file;

constexpr const char* kChanged = "Protected secret files cannot be changed by Zandrel.";
constexpr const char* kCreated = "Protected secret files cannot be created by Zandrel.";
constexpr const char* kDeleted = "Protected secret files cannot be deleted by Zandrel.";

// Exchanges two entries of a folder in a tight loop on a thread of its own, until stopped or
// destroyed (a failed assertion included).
class ExchangeLoop {
 public:
  ExchangeLoop(const fs::path& folder, std::string a, std::string b)
      : thread_([this, folder, a = std::move(a), b = std::move(b)] {
          int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
          while (!stop_.load(std::memory_order_relaxed)) ::renameat2(fd, a.c_str(), fd, b.c_str(), RENAME_EXCHANGE);
          ::close(fd);
        }) {}
  ExchangeLoop(const ExchangeLoop&) = delete;
  ExchangeLoop& operator=(const ExchangeLoop&) = delete;
  ~ExchangeLoop() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Every entry below a folder (links not followed) with the content of its files.
std::map<std::string, std::string> listing(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = fs::relative(it->path(), folder).string();
    out[rel] = it->is_regular_file() && !it->is_symlink() ? read_text(it->path()) : std::string("<other>");
  }
  return out;
}

class Boundary : public testing::ProjectCommands {
 public:
  void begin() { ASSERT_TRUE(call("task_begin").ok); }
  std::string begin_id() {
    auto answer = call("task_begin");
    EXPECT_TRUE(answer.ok) << answer.text;
    return Json::parse(answer.text).get<std::string>();
  }

};

const char* const kProtectedNames[] = {"id_rsa", "id_ed25519", "server.pem", "server.key", "store.p12", "store.pfx"};
const char* const kSeparatorForms[] = {"/", "\\", "/.", "//", "/./", "\\.", "\\\\", "/.\\"};

TEST_F(Boundary, EverySeparatorFormOfAProtectedNameIsRefusedByEveryCommand) {
  const std::string key = "-----BEGIN PRIVATE KEY-----\n";
  const std::string hash = hash_bytes(key);
  for (const char* name : kProtectedNames) write_file(project / name, key);
  begin();
  for (const char* name : kProtectedNames)
    for (const char* form : kSeparatorForms) {
      const std::string path = std::string(name) + form;
      auto read_one = call("project_read", {{"path", path}});
      ASSERT_TRUE(read_one.ok) << path << ": " << read_one.text;
      Json value = Json::parse(read_one.text);
      EXPECT_EQ(value["protected"], true) << path;
      EXPECT_TRUE(value["hash"].is_null()) << path;
      EXPECT_EQ(read_one.text.find("BEGIN"), std::string::npos) << path;
      auto read_many = call("project_read_files", {{"paths", Json::array({path})}});
      ASSERT_TRUE(read_many.ok) << path;
      EXPECT_EQ(read_many.text.find("BEGIN"), std::string::npos) << path;
      EXPECT_EQ(Json::parse(read_many.text)[0]["protected"], true) << path;

      struct Case {
        const char* cmd;
        Json args;
        const char* message;
      } cases[] = {
          {"project_write", {{"path", path}, {"content", "x"}, {"expectedHash", hash}}, kChanged},
          {"project_apply", {{"path", path}, {"search", "KEY"}, {"replacement", "x"}, {"expectedHash", hash}}, kChanged},
          {"project_delete", {{"path", path}, {"expectedHash", hash}}, kDeleted},
          {"project_create", {{"path", "new-" + path}, {"content", "x"}}, kCreated},
      };
      for (const auto& c : cases) {
        auto answer = call(c.cmd, c.args);
        EXPECT_FALSE(answer.ok) << c.cmd << " " << path;
        EXPECT_EQ(answer.text, c.message) << c.cmd << " " << path;
      }
      EXPECT_EQ(read_text(project / name), key) << path;
      EXPECT_FALSE(fs::exists(project / (std::string("new-") + name))) << path;
    }
  auto search = call("project_search", {{"query", "PRIVATE"}});
  ASSERT_TRUE(search.ok);
  EXPECT_EQ(search.text, "[]");
  EXPECT_EQ(Json::parse(call("task_changes").text), Json::array());
}

// A dangling link, or a link to a folder, whose target would be a protected file.
TEST_F(Boundary, LinksNeverCreateASecret) {
  fs::create_directories(project / "keys");
  fs::create_symlink(".env.new", project / "later.txt");
  fs::create_symlink("keys/new.pem", project / "cert.txt");
  fs::create_symlink((project / "id_rsa").string(), project / "absolute.txt");
  fs::create_symlink("later.txt", project / "chain.txt");
  fs::create_directory_symlink(".env", project / "settings");  // a folder that does not exist yet
  fs::create_directory_symlink("keys", project / "k");
  begin();
  struct Case {
    const char* path;
    const char* created;
  } cases[] = {
      {"later.txt", ".env.new"}, {"cert.txt", "keys/new.pem"}, {"absolute.txt", "id_rsa"},
      {"chain.txt", ".env.new"}, {"settings/local.txt", ".env/local.txt"}, {"k/x.key", "keys/x.key"},
      {"later.txt/", ".env.new"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("project_create", {{"path", c.path}, {"content", "SECRET=1"}}).text, kCreated) << c.path;
    EXPECT_EQ(call("project_write", {{"path", c.path}, {"content", "SECRET=1"}}).text, kChanged) << c.path;
    EXPECT_FALSE(fs::exists(project / c.created)) << c.path;
    auto read_one = call("project_read", {{"path", c.path}});
    ASSERT_TRUE(read_one.ok) << c.path << ": " << read_one.text;
    EXPECT_EQ(Json::parse(read_one.text)["protected"], true) << c.path;
  }
  EXPECT_EQ(Json::parse(call("task_changes").text), Json::array());
}

// A task's file replaced by a link to a secret afterwards: the restore does not write through it.
TEST_F(Boundary, RestoresNeverWriteThroughALinkToASecret) {
  write_file(project / ".env", "SECRET=1\n");
  write_file(project / "a.txt", "original\n");
  std::string id = begin_id();
  ASSERT_TRUE(call("project_write", {{"path", "a.txt"}, {"content", "changed\n"}, {"expectedHash", hash_bytes("original\n")}}).ok);
  fs::remove(project / "a.txt");
  fs::create_symlink(".env", project / "a.txt");
  EXPECT_EQ(call("task_undo_checkpoint", {{"checkpointId", id}}).text, kChanged);
  EXPECT_EQ(call("task_reject_all").text, kChanged);
  EXPECT_EQ(call("task_reject_file", {{"path", "a.txt"}}).text, kChanged);
  EXPECT_EQ(read_text(project / ".env"), "SECRET=1\n");
}

// The open folder moved away by another program and a link to another folder put in its place:
// no command reads, writes, restores or removes anything in that other folder.
TEST_F(Boundary, TheOpenFolderReplacedByALink) {
  fs::path elsewhere = fs::canonical(other_folder());
  fs::path moved = other_folder() / "moved";
  write_file(project / "a.txt", "original\n");
  write_file(elsewhere / "a.txt", "ELSEWHERE\n");
  write_file(elsewhere / "b.txt", "ELSEWHERE\n");
  std::string id = begin_id();
  ASSERT_TRUE(call("project_write", {{"path", "a.txt"}, {"content", "changed\n"}, {"expectedHash", hash_bytes("original\n")}}).ok);
  ASSERT_TRUE(call("project_write", {{"path", "n.txt"}, {"content", "new\n"}}).ok);
  const auto before = listing(elsewhere);
  fs::rename(project, moved);
  fs::create_directory_symlink(elsewhere, project);
  struct Case {
    const char* cmd;
    Json args;
  } cases[] = {
      {"project_read", {{"path", "a.txt"}}},
      {"project_read_files", {{"paths", {"a.txt"}}}},
      {"project_search", {{"query", "ELSEWHERE"}}},
      {"project_tree", Json::object()},
      {"project_refresh", Json::object()},
      {"project_index", Json::object()},
      {"project_write", {{"path", "a.txt"}, {"content", "x"}, {"expectedHash", hash_bytes("ELSEWHERE\n")}}},
      {"project_apply", {{"path", "a.txt"}, {"search", "ELSEWHERE"}, {"replacement", "x"}, {"expectedHash", hash_bytes("ELSEWHERE\n")}}},
      {"project_create", {{"path", "c.txt"}, {"content", "x"}}},
      {"project_delete", {{"path", "b.txt"}, {"expectedHash", hash_bytes("ELSEWHERE\n")}}},
      {"task_changes", Json::object()},
      {"task_reject_file", {{"path", "a.txt"}}},
      {"task_reject_file", {{"path", "n.txt"}}},
      {"task_undo_checkpoint", {{"checkpointId", id}}},
      {"task_reject_all", Json::object()},
  };
  for (const auto& c : cases) {
    Answer answer = call(c.cmd, c.args);
    EXPECT_EQ(answer.text.find("ELSEWHERE"), std::string::npos) << c.cmd << ": " << answer.text;
    EXPECT_EQ(listing(elsewhere), before) << c.cmd;
  }
  fs::remove(project);
  fs::rename(moved, project);
  EXPECT_EQ(read_text(project / "a.txt"), "changed\n");
}

// A file in a folder that may not be searched: the edits answer as they do for an unreadable
// file, each check in its usual order.
TEST_F(Boundary, AFileInAFolderThatMayNotBeSearched) {
  write_file(project / "locked/x.txt", "x");
  fs::permissions(project, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(project / "locked", fs::perms::none);
  begin();
  const std::string denied = "Permission denied (os error 13)";
  struct Case {
    const char* cmd;
    Json args;
    std::string message;
  } cases[] = {
      {"project_read", {{"path", "locked/x.txt"}}, denied},
      {"project_write", {{"path", "locked/x.txt"}, {"content", "y"}}, denied},
      {"project_write", {{"path", "locked/x.txt"}, {"content", "y"}, {"expectedHash", hash_bytes("x")}},
       "Conflict: this file changed after Zandrel read it. No content was overwritten."},
      {"project_create", {{"path", "locked/new.txt"}, {"content", "y"}}, denied},
      {"project_delete", {{"path", "locked/x.txt"}}, denied},
  };
  testing::as_unprivileged_user({}, [&] {
    for (const auto& c : cases) {
      Answer answer = call(c.cmd, c.args);
      EXPECT_FALSE(answer.ok) << c.cmd << " " << c.args.dump();
      EXPECT_EQ(answer.text, c.message) << c.cmd << " " << c.args.dump();
    }
  });
  fs::permissions(project / "locked", fs::perms::owner_all);
  EXPECT_EQ(read_text(project / "locked/x.txt"), "x");
  EXPECT_FALSE(fs::exists(project / "locked/new.txt"));
}

// Runs one command with a generous bound. A command stuck on a named pipe counts as a failure and
// is released: the pipes are held open for reading and writing from here until it answers.
Answer call_without_waiting(Boundary* test, const std::string& cmd, Json args, const std::vector<fs::path>& pipes,
                            bool& waited) {
  auto answer = std::async(std::launch::async, [=] { return testing::call(test->states, test->app, cmd, args); });
  waited = answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready;
  std::vector<int> held;
  if (waited)
    for (const auto& pipe : pipes)
      if (int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK); fd >= 0) held.push_back(fd);
  Answer out = answer.get();
  for (int fd : held) ::close(fd);
  return out;
}

TEST_F(Boundary, NoCommandWaitsOnANamedPipe) {
  const std::string empty = hash_bytes("");
  write_file(project / "m.txt", "original\n");
  std::string id = begin_id();
  // Three files of the task, each then replaced by a named pipe.
  ASSERT_TRUE(call("project_write", {{"path", "m.txt"}, {"content", "changed\n"}, {"expectedHash", hash_bytes("original\n")}}).ok);
  ASSERT_TRUE(call("project_write", {{"path", "n.txt"}, {"content", "new\n"}}).ok);
  std::vector<fs::path> pipes;
  for (const char* name : {"m.txt", "w.fifo", "a.fifo", "d.fifo"}) {
    fs::remove(project / name);
    ASSERT_EQ(::mkfifo((project / name).c_str(), 0644), 0);
    pipes.push_back(project / name);
  }
  const std::string not_regular = "No such device or address (os error 6)";
  struct Case {
    const char* cmd;
    Json args;
    std::optional<std::string> message;  // none: succeeds
  } cases[] = {
      {"project_read", {{"path", "w.fifo"}}, std::nullopt},
      {"project_write", {{"path", "w.fifo"}, {"content", "x"}, {"expectedHash", empty}}, not_regular},
      {"project_apply", {{"path", "a.fifo"}, {"search", ""}, {"replacement", "x"}, {"expectedHash", empty}}, not_regular},
      {"project_search", {{"query", "x"}}, std::nullopt},
      {"task_changes", Json::object(), std::nullopt},
      {"task_reject_file", {{"path", "m.txt"}}, not_regular},
      {"task_reject_all", Json::object(), not_regular},
      {"task_undo_checkpoint", {{"checkpointId", id}}, not_regular},
      {"project_delete", {{"path", "d.fifo"}, {"expectedHash", empty}}, std::nullopt},
  };
  for (const auto& c : cases) {
    bool waited = false;
    Answer answer = call_without_waiting(this, c.cmd, c.args, pipes, waited);
    EXPECT_FALSE(waited) << c.cmd << " waited on a named pipe";
    if (c.message) {
      EXPECT_FALSE(answer.ok) << c.cmd;
      EXPECT_EQ(answer.text, *c.message) << c.cmd;
    } else {
      EXPECT_TRUE(answer.ok) << c.cmd << ": " << answer.text;
    }
  }
  EXPECT_FALSE(fs::exists(project / "d.fifo"));
  EXPECT_TRUE(fs::is_fifo(project / "m.txt"));
}

// A pipe that another program feeds without end, and a device that never ends (where the tests
// may make one, as root): reads take what they hold now, up to a bound, and answer.
TEST_F(Boundary, APipeOrDeviceWithoutEndIsReadInBoundedTime) {
  ASSERT_EQ(::mkfifo((project / "stream").c_str(), 0644), 0);
  const bool device = ::geteuid() == 0 && ::mknod((project / "zero").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int fd = ::open((project / "stream").c_str(), O_RDWR | O_NONBLOCK);
    std::string chunk(65536, 'y');
    while (!stop.load()) {
      if (::write(fd, chunk.data(), chunk.size()) < 0) std::this_thread::yield();
    }
    ::close(fd);
  });
  write_file(project / "m.txt", "x");
  std::string id = begin_id();
  ASSERT_TRUE(call("project_write", {{"path", "m.txt"}, {"content", "y"}, {"expectedHash", hash_bytes("x")}}).ok);
  fs::remove(project / "m.txt");
  fs::create_symlink("stream", project / "m.txt");
  struct Case {
    const char* cmd;
    Json args;
  } cases[] = {
      {"project_read", {{"path", "stream"}}},
      {"project_read_files", {{"paths", {"stream", "m.txt"}}}},
      {"project_write", {{"path", "stream"}, {"content", "x"}}},
      {"project_apply", {{"path", "stream"}, {"search", "y"}, {"replacement", "x"}}},
      {"task_changes", Json::object()},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  if (device)
    for (const char* cmd : {"project_read", "project_write", "project_apply"})
      all.push_back({cmd, {{"path", "zero"}, {"content", "x"}, {"search", "y"}, {"replacement", "x"}}});
  for (const auto& c : all) {
    auto answer = std::async(std::launch::async, [&] { return call(c.cmd, c.args); });
    bool ended = answer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended) << c.cmd;
    if (!ended) stop = true;  // ends the feed, and with it the read
    answer.get();
  }
  stop = true;
  writer.join();
}

// Another program swaps a folder of the project with a link to the protected folder .env, in a
// tight loop, while the edits run: nothing in .env is changed or deleted, and no hash of it shows.
TEST_F(Boundary, AFolderSwappedForALinkToAProtectedFolder) {
  for (const char* name : {"f.txt", "sub/f.txt"}) {
    write_file(project / ".env" / name, "inside\n");
    write_file(project / "e" / name, "inside\n");
  }
  const auto before = listing(project / ".env");
  fs::create_directory_symlink(".env", project / "eswap");
  const std::string inside_hash = hash_bytes("inside\n");
  const std::string written_hash = hash_bytes("written\n");
  // The real folder, wherever the swaps put its name, to put its file back after each delete.
  int real = ::open((project / "e/sub").c_str(), O_PATH | O_DIRECTORY);
  ASSERT_GE(real, 0);

  ExchangeLoop swapper(project, "e", "eswap");

  int leaks = 0;
  std::string leaked;
  begin();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) {
    int fd = ::openat(real, "f.txt", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      [[maybe_unused]] ssize_t n = ::write(fd, "inside\n", 7);
      ::close(fd);
    }
    call("project_delete", {{"path", "e/sub/f.txt"}, {"expectedHash", inside_hash}});
    Answer written = call("project_write", {{"path", "e/f.txt"}, {"content", "written\n"}, {"expectedHash", written_hash}});
    if (!written.ok) written = call("project_write", {{"path", "e/f.txt"}, {"content", "written\n"}, {"expectedHash", inside_hash}});
    // The hash of .env/f.txt ("inside") after writing "written" to e/f.txt.
    if (written.ok && Json::parse(written.text)["newHash"] == inside_hash) {
      ++leaks;
      leaked = written.text;
    }
  }
  swapper.stop();
  ::close(real);
  EXPECT_EQ(leaks, 0) << leaked;
  EXPECT_EQ(listing(project / ".env"), before);
}

// Another program swaps a folder of the project with a link to a sentinel folder outside, in a
// tight loop, while every command that touches files runs: nothing outside is read, created,
// changed or deleted.
TEST_F(Boundary, AFolderSwappedForALinkNeverLeadsOutside) {
  fs::path sentinel = fs::canonical(other_folder());
  for (const char* name : {"f.txt", "g.txt", "sub/f.txt"}) write_file(sentinel / name, "SENTINEL\n");
  write_file(sentinel / "sub/SENTINEL-NAME.txt", "");  // shows if a listing reaches the sentinel
  const auto before = listing(sentinel);
  for (const char* name : {"f.txt", "g.txt", "sub/f.txt"}) write_file(project / "d" / name, "inside\n");
  fs::create_directory_symlink(sentinel, project / "swap");
  const std::string inside_hash = hash_bytes("inside\n");

  ExchangeLoop swapper(project, "d", "swap");

  int leaks = 0;
  std::string leaked;
  auto check = [&](const Answer& answer) {
    if (answer.text.find("SENTINEL") != std::string::npos) {
      ++leaks;
      leaked = answer.text;
    }
  };
  std::string id = begin_id();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
    const std::string n = std::to_string(round);
    check(call("project_read", {{"path", "d/f.txt"}}));
    check(call("project_read", {{"path", "d/sub/f.txt"}}));
    check(call("project_read_files", {{"paths", {"d/g.txt", "d/f.txt"}}}));
    check(call("project_search", {{"query", "SENTINEL"}}));
    check(call("project_tree"));
    check(call("project_refresh"));
    check(call("project_write", {{"path", "d/f.txt"}, {"content", "inside\n"}, {"expectedHash", inside_hash}}));
    check(call("project_write", {{"path", "d/new-" + n + ".txt"}, {"content", "w"}}));
    check(call("project_write", {{"path", "d/sub/deeper-" + n + "/x.txt"}, {"content", "w"}}));
    check(call("project_create", {{"path", "d/created-" + n + ".txt"}, {"content", "c"}}));
    check(call("project_apply", {{"path", "d/g.txt"}, {"search", "inside"}, {"replacement", "inside"}, {"expectedHash", inside_hash}}));
    check(call("project_delete", {{"path", "d/sub/f.txt"}, {"expectedHash", inside_hash}}));
    check(call("task_changes"));
    if (round % 5 == 4) {
      check(call("task_reject_all"));
      check(call("task_undo_checkpoint", {{"checkpointId", id}}));
      id = begin_id();
    }
  }
  swapper.stop();
  EXPECT_EQ(leaks, 0) << leaked;
  EXPECT_EQ(listing(sentinel), before);
}

// One file edited under two spellings of its path (separators, "." parts, a link inside the
// project): every restore of either key gives back the content from before the task, whichever
// spelling came first and whichever command made the second change.
TEST_F(Boundary, OneFileUnderTwoSpellingsIsRestoredToItsOriginal) {
  const char* const spellings[] = {"a.txt/", "./a.txt", "a.txt/.", ".//a.txt", "l.txt", "a.txt\\", "./l.txt/"};
  const char* const reviews[] = {"task_reject_all", "reject first key", "reject second key", "task_undo_checkpoint"};
  const char* const seconds[] = {"project_write", "project_apply", "project_delete"};
  for (bool existed : {true, false})
    for (const char* spelling : spellings)
      for (bool spelling_first : {false, true})
        for (const char* second : seconds)
          for (const char* review : reviews) {
            const bool link = std::string_view(spelling).find("l.txt") != std::string_view::npos;
            // Deleting through a link removes the link, not the file it leads to; the link comes
            // back with its own key's restore, not with the first key's.
            if (link && !spelling_first && std::string(second) == "project_delete" &&
                std::string(review) == "reject first key")
              continue;
            const std::string first_key = spelling_first ? spelling : "a.txt";
            const std::string second_key = spelling_first ? "a.txt" : spelling;
            const std::string what = std::string(existed ? "existing " : "created ") + first_key + " then " + second +
                                     " " + second_key + ", " + review;
            fs::remove(project / "a.txt");
            fs::remove(project / "l.txt");
            if (existed) write_file(project / "a.txt", "original\n");
            if (link) fs::create_symlink("a.txt", project / "l.txt");
            const std::string id = begin_id();

            Answer first = existed ? call("project_write", {{"path", first_key}, {"content", "one\n"},
                                                            {"expectedHash", hash_bytes("original\n")}})
                                   : call("project_create", {{"path", first_key}, {"content", "one\n"}});
            ASSERT_TRUE(first.ok) << what << ": " << first.text;
            Json args = {{"path", second_key}, {"expectedHash", hash_bytes("one\n")}};
            if (std::string(second) == "project_write") args["content"] = "two\n";
            if (std::string(second) == "project_apply") args["search"] = "one", args["replacement"] = "two";
            Answer changed = call(second, args);
            ASSERT_TRUE(changed.ok) << what << ": " << changed.text;

            Answer reviewed = std::string(review) == "reject first key"    ? call("task_reject_file", {{"path", first_key}})
                              : std::string(review) == "reject second key" ? call("task_reject_file", {{"path", second_key}})
                              : std::string(review) == "task_undo_checkpoint"
                                  ? call("task_undo_checkpoint", {{"checkpointId", id}})
                                  : call("task_reject_all");
            ASSERT_TRUE(reviewed.ok) << what << ": " << reviewed.text;
            if (link && !spelling_first && std::string(second) == "project_delete" &&
                std::string(review) == "reject second key") {
              // Rejecting the deletion of the link brings the link back and nothing else: the
              // file behind it keeps what the task wrote under its first key, still listed.
              EXPECT_TRUE(fs::is_symlink(project / "l.txt")) << what;
              EXPECT_EQ(read_text(project / "a.txt"), "one\n") << what;
              continue;
            }
            if (existed) {
              EXPECT_EQ(read_text(project / "a.txt"), "original\n") << what;
              if (link) {
                EXPECT_TRUE(fs::is_symlink(project / "l.txt")) << what;
              }
            } else {
              EXPECT_FALSE(fs::exists(project / "a.txt")) << what;
            }
          }
}

// The same through links to a folder and absolute links inside the project.
TEST_F(Boundary, OneFileThroughFolderLinksIsRestoredToItsOriginal) {
  fs::create_directories(project / "sub");
  fs::create_directory_symlink("sub", project / "d");
  fs::create_symlink((project / "sub/f.txt").string(), project / "abs.txt");
  fs::create_directory_symlink(project / "sub", project / "absdir");
  const std::pair<const char*, const char*> pairs[] = {
      {"sub/f.txt", "d/f.txt"},  {"d/f.txt", "sub/f.txt"},   {"d\\f.txt", "sub//f.txt"}, {"abs.txt", "d/./f.txt"},
      {"sub/f.txt", "abs.txt"},  {"absdir/f.txt", "d/f.txt"}, {"./d/f.txt/", "absdir\\f.txt"},
  };
  const char* const reviews[] = {"task_reject_all", "task_reject_file", "task_undo_checkpoint"};
  for (const auto& [first_key, second_key] : pairs)
    for (const char* review : reviews) {
      const std::string what = std::string(first_key) + " then " + second_key + ", " + review;
      write_file(project / "sub/f.txt", "original\n");
      const std::string id = begin_id();
      ASSERT_TRUE(call("project_write", {{"path", first_key}, {"content", "one\n"}, {"expectedHash", hash_bytes("original\n")}}).ok) << what;
      ASSERT_TRUE(call("project_write", {{"path", second_key}, {"content", "two\n"}, {"expectedHash", hash_bytes("one\n")}}).ok) << what;
      Answer reviewed = std::string(review) == "task_reject_file" ? call(review, {{"path", second_key}})
                        : std::string(review) == "task_undo_checkpoint" ? call(review, {{"checkpointId", id}})
                                                                        : call(review);
      ASSERT_TRUE(reviewed.ok) << what << ": " << reviewed.text;
      EXPECT_EQ(read_text(project / "sub/f.txt"), "original\n") << what;
    }
}

// A file of the task replaced afterwards by a link to a secret, or its folder by a link to a
// protected folder: no change list shows what the link leads to, whether the record is the active
// task's or one read back from a manifest.
TEST_F(Boundary, AChangedFileLaterLinkedToASecretNeverShowsIt) {
  write_file(project / ".env", "SECRET=1\n");
  write_file(project / "credentials/key.txt", "SECRET=2\n");
  write_file(project / "sub/x.txt", "x\n");
  write_file(project / "kept.txt", "k\n");
  const std::pair<const char*, std::string> swaps[] = {
      {"notes.txt", ".env"}, {"abs.txt", (project / ".env").string()}, {"sub/x.txt", "../credentials/key.txt"},
      {"kept.txt", "credentials/key.txt"}};
  begin();
  ASSERT_TRUE(call("project_write", {{"path", "notes.txt"}, {"content", "n\n"}}).ok);
  ASSERT_TRUE(call("project_write", {{"path", "abs.txt"}, {"content", "a\n"}}).ok);
  ASSERT_TRUE(call("project_write", {{"path", "sub/x.txt"}, {"content", "y\n"}, {"expectedHash", hash_bytes("x\n")}}).ok);
  ASSERT_TRUE(call("project_write", {{"path", "kept.txt"}, {"content", "k2\n"}, {"expectedHash", hash_bytes("k\n")}}).ok);
  ASSERT_TRUE(call("project_write", {{"path", "other.txt"}, {"content", "o\n"}}).ok);
  for (const auto& [key, target] : swaps) {
    fs::remove(project / key);
    fs::create_symlink(target, project / key);
  }
  for (const Answer& answer : {call("task_changes"), call("task_accept_file", {{"path", "kept.txt"}}),
                               call("task_reject_file", {{"path", "other.txt"}})}) {
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text.find("SECRET"), std::string::npos) << answer.text;
  }

  // A record without the task's own memory of where each key led, as a manifest reads back.
  TaskCheckpoint record;
  record.id = "task-1";
  record.root = project;
  record.files["notes.txt"] = Baseline{};
  record.files["kept.txt"] = Baseline{std::vector<std::uint8_t>{'k', '\n'}, hash_bytes("k\n")};
  fs::create_directory_symlink("credentials", project / "linked");
  record.files["linked/key.txt"] = Baseline{std::vector<std::uint8_t>{'k', '\n'}, hash_bytes("k\n")};
  for (const auto& [key, baseline] : record.files) {
    auto change = file_change_entry(record, key, baseline);
    if (!baseline.original) {
      EXPECT_FALSE(change.has_value()) << key;
      continue;
    }
    ASSERT_TRUE(change.has_value()) << key;
    EXPECT_EQ(change->status, "D") << key;
    EXPECT_EQ(change->diff.find("SECRET"), std::string::npos) << key << ": " << change->diff;
  }
}

}  // namespace
}  // namespace zandrel::tasks
