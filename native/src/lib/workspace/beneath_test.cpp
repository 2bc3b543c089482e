// Paths as resolution uses them: separator forms of protected names, paths of any length and
// depth, links followed by hand, special files, and NUL bytes in a folder to open.
#include "workspace/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "commands/test_support.h"
#include "platform/unprivileged.h"
#include "workspace/content_hash.h"
#include "workspace/index.h"
#include "workspace/paths.h"
#include "workspace/project_state.h"
#include "workspace/read.h"
#include "workspace/search.h"
#include "workspace/snapshot.h"
#include "workspace/test_support.h"
#include "workspace/walker.h"

namespace zandrel {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

const char* const kProtectedNames[] = {"id_rsa", "id_ed25519", "server.pem", "server.key", "store.p12",
                                       "store.pfx", "keys/deploy.PEM", "home/my_id_rsa"};
// What may follow a name without changing the file that resolution reaches.
const char* const kSeparatorForms[] = {"/", "\\", "/.", "//", "/./", "\\.", "\\\\", "/.\\", "\\./", "/./."};

TEST(ProtectedForms, EverySeparatorFormOfEveryProtectedName) {
  for (const char* name : kProtectedNames)
    for (const char* form : kSeparatorForms) {
      std::string text = std::string(name) + form;
      EXPECT_TRUE(is_protected_secret_file(text)) << text;
      EXPECT_TRUE(is_protected_secret_file("./" + text)) << text;
    }
  // A separator after a name that is not protected changes nothing.
  for (const char* text : {"id_rsa.pub/", "notes.txt/.", "pem/", ".key.txt//"})
    EXPECT_FALSE(is_protected_secret_file(text)) << text;
}

TEST(ProtectedForms, ReadsWithholdEveryForm) {
  TempDir dir;
  for (const char* name : kProtectedNames) write_file(dir / name, "-----BEGIN KEY-----\n");
  for (const char* name : kProtectedNames)
    for (const char* form : kSeparatorForms) {
      std::string text = std::string(name) + form;
      auto result = read_file_for_model(dir.path(), text);
      ASSERT_TRUE(result.has_value()) << text << ": " << result.error();
      EXPECT_TRUE(result->is_protected) << text;
      EXPECT_EQ(result->content, kProtectedContent) << text;
      EXPECT_FALSE(result->hash.has_value()) << text;
    }
}

// Links that lead to a protected file, existing or not yet, are judged by where they lead.
TEST(ProtectedForms, LinksAreJudgedByTheirTarget) {
  TempDir dir;
  fs::create_directories(dir / "keys");
  write_file(dir / ".env", "A=1\n");
  fs::create_symlink(".env", dir / "notes.txt");
  fs::create_symlink(".env.new", dir / "later.txt");
  fs::create_symlink("keys/new.pem", dir / "cert.txt");
  fs::create_symlink((dir / ".env.absolute").string(), dir / "absolute.txt");
  fs::create_directory_symlink("creds/credentials", dir / "store");
  for (const char* text : {"notes.txt", "later.txt", "cert.txt", "absolute.txt", "store/x.txt", "later.txt/"}) {
    auto at = resolve_beneath(dir.path(), text);
    ASSERT_TRUE(at.has_value()) << text << ": " << at.error();
    EXPECT_TRUE(is_protected_secret_file(at->reached)) << text << " -> " << at->reached;
  }
}

TEST(ResolveBeneath, LinksInsideKeepWorking) {
  TempDir dir;
  write_file(dir / "src/main.txt", "main\n");
  fs::create_directory_symlink("src", dir / "rel");
  fs::create_directory_symlink((dir / "src").string(), dir / "abs");
  fs::create_directory_symlink("../src", dir / "src/up");
  fs::create_symlink(dir.path().string(), dir / "self");
  // Targets that climb above the root or spell it another way, and come back into it.
  const std::string name = dir.path().filename().string();
  fs::create_symlink("../" + name + "/src/main.txt", dir / "top.txt");
  fs::create_directory_symlink("../../" + name + "/src", dir / "src/around");
  fs::create_symlink(dir.path().string() + "/../" + name + "/src/main.txt", dir / "roundabout");
  fs::create_symlink(dir.path().string() + "//./src/./main.txt", dir / "dotted");
  fs::create_symlink("/.." + dir.path().string() + "/src/main.txt", dir / "above-slash");
  fs::create_directory_symlink("../" + name, dir / "parent-self");
  struct Case {
    const char* text;
    const char* reached;
  } cases[] = {
      {"rel/main.txt", "src/main.txt"},     {"abs/main.txt", "src/main.txt"},
      {"src/up/main.txt", "src/main.txt"},  {"self/src/main.txt", "src/main.txt"},
      {"self/self/rel/new.txt", "src/new.txt"}, {"./src//main.txt", "src/main.txt"},
      {"top.txt", "src/main.txt"},          {"src/around/main.txt", "src/main.txt"},
      {"roundabout", "src/main.txt"},       {"dotted", "src/main.txt"},
      {"above-slash", "src/main.txt"},      {"parent-self/src/new.txt", "src/new.txt"},
  };
  for (const auto& c : cases) {
    auto at = resolve_beneath(dir.path(), c.text);
    ASSERT_TRUE(at.has_value()) << c.text << ": " << at.error();
    EXPECT_EQ(at->reached, c.reached) << c.text;
  }
  auto at = resolve_beneath(dir.path(), "abs/main.txt");
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(*read_beneath(*at), "main\n");
}

TEST(ResolveBeneath, LinksThatLeaveAreRefusedWhereverTheyStand) {
  TempDir dir, outside;
  write_file(outside / "secret.txt", "outside\n");
  fs::create_directories(dir / "a/b");
  fs::create_symlink("../../../" + outside.path().filename().string() + "/secret.txt", dir / "a/b/climb.txt");
  fs::create_symlink(outside.path() / "secret.txt", dir / "a/abs.txt");
  fs::create_directory_symlink("/", dir / "slash");
  fs::create_directory_symlink("b/../../..", dir / "a/up");
  // Back towards the root's name, but through a folder outside it, or to a sibling whose name
  // begins like the root's.
  const std::string name = dir.path().filename().string();
  const std::string outer = outside.path().filename().string();
  fs::create_symlink("../" + outer + "/../" + name + "/a/abs.txt", dir / "through-outside");
  fs::create_symlink("../" + name + "x/a", dir / "sibling");
  fs::create_symlink("..", dir / "parent");
  for (const char* text : {"a/b/climb.txt", "a/abs.txt", "slash/etc/hosts", "slash", "a/up/x", "through-outside",
                           "sibling", "parent", "parent/" }) {
    auto at = resolve_beneath(dir.path(), text);
    ASSERT_FALSE(at.has_value()) << text << " -> " << at->reached;
    EXPECT_EQ(at.error(), kPathResolvesOutside) << text;
  }
}

// Paths far beyond the system's path length: resolution is by components, linear in length.
TEST(ResolveBeneath, HugePathsEndAndResolve) {
  TempDir dir;
  write_file(dir / "f.txt", "x");
  std::string dots;
  for (int i = 0; i < 100'000; ++i) dots += "./";
  auto at = resolve_beneath(dir.path(), dots + "f.txt");
  ASSERT_TRUE(at.has_value()) << at.error();
  EXPECT_EQ(at->reached, "f.txt");
  EXPECT_EQ(*read_beneath(*at), "x");

  std::string missing;
  for (int i = 0; i < 100'000; ++i) missing += "m/";
  auto deep = resolve_beneath(dir.path(), missing + "f.txt");
  ASSERT_TRUE(deep.has_value()) << deep.error();
  EXPECT_EQ(deep->tail.size(), 100'001u);
  EXPECT_EQ(read_beneath(*deep).error().code, ENOENT);

  // A link to its own folder, repeated: the link limit ends it.
  fs::create_directory_symlink(".", dir / "l");
  std::string loop;
  for (int i = 0; i < 100'000; ++i) loop += "l/";
  EXPECT_EQ(resolve_beneath(dir.path(), loop + "f.txt").error(), "Too many levels of symbolic links (os error 40)");
}

// A loop of links, or a chain longer than the system follows, answers the system's own text.
TEST(ResolveBeneath, LinkLoopsAndLongChainsAnswerTheSystemsText) {
  TempDir dir;
  write_file(dir / "f.txt", "x");
  fs::create_symlink("b", dir / "a");
  fs::create_symlink("a", dir / "b");
  fs::create_symlink("self", dir / "self");
  fs::create_symlink("f.txt", dir / "chain0");
  for (int i = 1; i <= 40; ++i)
    fs::create_symlink("chain" + std::to_string(i - 1), dir / ("chain" + std::to_string(i)));
  for (const char* text : {"a", "b/x.txt", "self", "chain40"}) {
    auto at = resolve_beneath(dir.path(), text);
    ASSERT_FALSE(at.has_value()) << text;
    EXPECT_EQ(at.error(), "Too many levels of symbolic links (os error 40)") << text;
    auto read = read_file_for_model(dir.path(), text);
    ASSERT_FALSE(read.has_value()) << text;
    EXPECT_EQ(read.error(), "Too many levels of symbolic links (os error 40)") << text;
  }
  // Forty links are followed, as the system does.
  auto at = resolve_beneath(dir.path(), "chain39");
  ASSERT_TRUE(at.has_value()) << at.error();
  EXPECT_EQ(at->reached, "f.txt");
}

// A chain of folders whose absolute path is far longer than 4,095 bytes, with a file at the end.
class LongPath : public ::testing::Test {
 protected:
  void SetUp() override {
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    std::string name(200, 'd');
    for (int i = 0; i < 30; ++i) {
      ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
      int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
      ::close(fd);
      fd = next;
      rel += name + "/";
    }
    rel += "deep.txt";
    int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::write(file, "needle here\n", 12), 12);
    ::close(file);
    ::close(fd);
    ASSERT_GT(dir.path().string().size() + rel.size(), 4095u);
  }
  void TearDown() override { testing::run_output("rm -rf '" + (dir / std::string(200, 'd')).string() + "'"); }

  TempDir dir;
  std::string rel;
};

TEST_F(LongPath, WalkIndexSearchAndReadReachIt) {
  bool walked = false;
  project_walk(dir.path(), [&](const WalkEntry& entry) {
    if (entry.type == EntryType::File && entry.name == "deep.txt") walked = true;
    return true;
  });
  EXPECT_TRUE(walked);
  auto index = scan_project_index(dir.path());
  EXPECT_EQ(index.file_count, 1u);
  EXPECT_EQ(index.languages["txt"], 1u);
  auto by_name = search_project(dir.path(), "deep.txt");
  EXPECT_NE(std::find(by_name.begin(), by_name.end(), rel + ": filename match"), by_name.end());
}

// A repository at the end of the long chain: its own exclude file applies there as anywhere else,
// whether ".git" is the repository's folder or a file that names it (a linked worktree).
TEST_F(LongPath, ExcludeFileOfARepositoryDeepBelowApplies) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // below the deep folder
  };
  const std::vector<Case> cases = {
      {"a .git folder", {{".git/info/exclude", "excluded.txt\n"}}},
      {"a .git file with a relative gitdir", {{".git", "gitdir: wt-git\n"}, {"wt-git/info/exclude", "excluded.txt\n"}}},
      {"a .git file whose gitdir names a common folder",
       {{".git", "gitdir: wt-git\n"}, {"wt-git/commondir", "../main-git\n"}, {"main-git/info/exclude", "excluded.txt\n"}}},
  };
  const std::string deep = rel.substr(0, rel.rfind('/'));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);  // one level at a time: the path is too long
    for (int i = 0; i < 30 && folder >= 0; ++i) {
      int next = ::openat(folder, std::string(200, 'd').c_str(), O_RDONLY | O_DIRECTORY);
      ::close(folder);
      folder = next;
    }
    ASSERT_GE(folder, 0);
    std::vector<std::string> made;
    auto put = [&](const std::string& name, const std::string& text) {
      for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        if (::mkdirat(folder, name.substr(0, slash).c_str(), 0755) == 0) made.push_back(name.substr(0, slash));
      }
      int file = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(file, 0) << name;
      ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
      ::close(file);
    };
    for (const auto& [name, text] : c.files) put(name, text);
    put("excluded.txt", "needle excluded\n");
    std::vector<std::string> files;
    project_walk(dir.path(), [&](const WalkEntry& entry) {
      if (entry.type == EntryType::File) files.push_back(walk_relative_text(dir.path().string(), entry.path));
      return true;
    });
    EXPECT_EQ(std::count(files.begin(), files.end(), deep + "/excluded.txt"), 0);
    EXPECT_EQ(std::count(files.begin(), files.end(), rel), 1);
    auto found = search_project(dir.path(), "needle");
    EXPECT_EQ(found, std::vector<std::string>{rel + ":1:needle here"});
    // Back to the plain chain for the next case.
    for (const auto& [name, text] : c.files) ::unlinkat(folder, name.c_str(), 0);
    ::unlinkat(folder, "excluded.txt", 0);
    for (auto it = made.rbegin(); it != made.rend(); ++it) ::unlinkat(folder, it->c_str(), AT_REMOVEDIR);
    ::close(folder);
  }
}

TEST_F(LongPath, SearchFindsTheLineAndReadReadsIt) {
  auto found = search_project(dir.path(), "needle");
  EXPECT_NE(std::find(found.begin(), found.end(), rel + ":1:needle here"), found.end());
  auto result = read_file_for_model(dir.path(), rel);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->content, "needle here\n");
  EXPECT_EQ(result->path, rel);
}

// Far deeper than the descriptors a process may hold open: one file at every level, found by the
// walk whichever order the folder lists them in.
TEST(DeepWalk, EveryLevelOfAVeryDeepTreeIsWalked) {
  TempDir dir;
  constexpr int kLevels = 3000;
  ASSERT_TRUE(testing::write_deep_chain(dir.path(), kLevels, "bottom\n"));
  // Fewer descriptors than levels.
  struct rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  struct rlimit low = saved;
  low.rlim_cur = 256;
  ::setrlimit(RLIMIT_NOFILE, &low);
  auto index = scan_project_index(dir.path());
  auto found = search_project(dir.path(), "bottom");
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(index.file_count, static_cast<std::uint64_t>(kLevels));
  ASSERT_EQ(found.size(), 1u);
  std::string expected;
  for (int i = 0; i < kLevels - 1; ++i) expected += "d/";
  EXPECT_EQ(found[0], expected + "f.txt:1:bottom");
  testing::run_output("rm -rf '" + (dir / "d").string() + "'");
}

// A folder that may not be searched: its files answer "Permission denied" wherever they are
// used, as when the path was looked at as a whole.
TEST(ResolveBeneath, AFolderThatMayNotBeSearched) {
  TempDir dir;
  write_file(dir / "locked/x.txt", "x");
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir / "locked", fs::perms::none);
  const std::string denied = "Permission denied (os error 13)";
  testing::as_unprivileged_user({}, [&] {
    for (const char* text : {"locked/x.txt", "locked/sub/y.txt", "locked/x.txt/"}) {
      auto at = resolve_beneath(dir.path(), text);
      EXPECT_TRUE(at.has_value()) << "resolves: " << text;
      if (!at) continue;
      auto bytes = read_beneath(*at);
      EXPECT_EQ(bytes ? std::string("read") : bytes.error().text, denied) << "read: " << text;
      auto written = write_beneath(*at, "y");
      EXPECT_EQ(written ? std::string("written") : written.error().text, denied) << "write: " << text;
      auto removed = remove_beneath(*at);
      EXPECT_EQ(removed ? std::string("removed") : removed.error().text, denied) << "remove: " << text;
      auto result = read_file_for_model(dir.path(), text);
      EXPECT_EQ(result ? std::string("read") : result.error(), denied) << "model read: " << text;
    }
  });
  fs::permissions(dir / "locked", fs::perms::owner_all);
  EXPECT_EQ(testing::read_text(dir / "locked/x.txt"), "x");
}

// Special files are read without waiting and never written.
TEST(SpecialFiles, NothingWaitsOnANamedPipe) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  auto at = resolve_beneath(dir.path(), "pipe");
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(*read_beneath(*at), "");
  auto written = write_beneath(*at, "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text, "No such device or address (os error 6)");
  fs::create_directories(dir / "folder");
  auto folder = resolve_beneath(dir.path(), "folder");
  EXPECT_EQ(write_beneath(*folder, "x").error().text, "Is a directory (os error 21)");
}

TEST(OpenRecent, ANulByteIsRefusedAndChangesNothing) {
  TempDir dir, data;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "a-other");
  auto app = std::make_shared<testing::TestApp>();
  app->data_dir = data.path();
  ProjectState state;
  **state.root.lock() = dir / "a";
  for (std::string text : {(dir / "a-other").string() + std::string("\0/x", 3), (dir / "a").string() + std::string("\0", 1)}) {
    auto opened = open_project(*app, state, fs::path(text));
    ASSERT_FALSE(opened.has_value()) << text;
    EXPECT_EQ(opened.error(), "Invalid argument (os error 22)");
    EXPECT_EQ(***state.root.lock(), dir / "a");
    EXPECT_FALSE(fs::exists(data / "settings.json"));
  }
}

}  // namespace
}  // namespace zandrel
