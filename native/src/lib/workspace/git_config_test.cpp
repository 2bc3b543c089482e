#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "workspace/test_support.h"
#include "workspace/walker.h"

namespace zandrel {
namespace {
namespace fs = std::filesystem;
using testing::ends_within;
using testing::ScopedHome;
using testing::TempDir;
using testing::write_file;

// What git itself reads as the global excludes file from the same configuration.
std::string git_answer(const fs::path& home) {
  std::string out = testing::run_output("cd " + home.string() +
                                        " && GIT_CONFIG_NOSYSTEM=1 git config --global --includes --type=path "
                                        "--get core.excludesFile 2>/dev/null");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

using Files = std::map<std::string, std::string>;

TEST(GlobalExcludesFile, IncludedFilesAsGitReadsThem) {
  struct Case {
    const char* name;
    Files files;
    std::string expected;  // "~" stands for the home folder
  } cases[] = {
      {"relative to the home folder", {{".gitconfig", "[include]\n\tpath = extra.inc\n"}, {"extra.inc", "[core]\n\texcludesFile = /x/inc\n"}}, "/x/inc"},
      {"tilde path", {{".gitconfig", "[include]\n\tpath = ~/conf/git.inc\n"}, {"conf/git.inc", "[core]\nexcludesfile = ~/from-tilde\n"}}, "~/from-tilde"},
      {"absolute path", {{".gitconfig", "[include]\npath = ~/abs.inc\n"}, {"abs.inc", "[core]\nexcludesfile = /x/abs\n"}}, "/x/abs"},
      {"nested, relative to the including file",
       {{".gitconfig", "[include]\npath = conf/a.inc\n"}, {"conf/a.inc", "[include]\npath = b.inc\n"}, {"conf/b.inc", "[core]\nexcludesFile = /x/b\n"}, {"b.inc", "[core]\nexcludesFile = /x/wrong\n"}},
       "/x/b"},
      {"a later setting wins over the included one",
       {{".gitconfig", "[include]\npath = inc\n[core]\nexcludesFile = /x/after\n"}, {"inc", "[core]\nexcludesFile = /x/inc\n"}}, "/x/after"},
      {"a later include wins over an earlier setting",
       {{".gitconfig", "[core]\nexcludesFile = /x/before\n[include]\npath = inc\n"}, {"inc", "[core]\nexcludesFile = /x/inc\n"}}, "/x/inc"},
      {"configuration folder, relative to it",
       {{".config/git/config", "[include]\npath = more\n"}, {".config/git/more", "[core]\nexcludesFile = /x/xdg-more\n"}}, "/x/xdg-more"},
      {"home file after the configuration folder",
       {{".config/git/config", "[include]\npath = more\n"}, {".config/git/more", "[core]\nexcludesFile = /x/xdg\n"}, {".gitconfig", "[include]\npath = h.inc\n"}, {"h.inc", "[core]\nexcludesFile = /x/home\n"}},
       "/x/home"},
      {"missing included file", {{".gitconfig", "[include]\npath = nope\n[core]\nexcludesFile = /x/own\n"}}, "/x/own"},
      {"letter case of section and key", {{".gitconfig", "[Include]\n\tPATH = inc\n"}, {"inc", "[core]\nexcludesFile = /x/case\n"}}, "/x/case"},
      {"quoted path with a space", {{".gitconfig", "[include]\n\tpath = \"my inc\" ; note\n"}, {"my inc", "[core]\nexcludesFile = /x/quoted\n"}}, "/x/quoted"},
      {"key on the header line", {{".gitconfig", "[include] path = inc\n"}, {"inc", "[core]\nexcludesFile = /x/oneline\n"}}, "/x/oneline"},
      {"path outside an include section", {{".gitconfig", "[core]\npath = inc\n[other]\npath = inc\n"}, {"inc", "[core]\nexcludesFile = /x/no\n"}}, ""},
      {"include with a subsection name is another section",
       {{".gitconfig", "[include \"x\"]\npath = inc\n[includeIf \"gitdir:/nowhere/\"]\npath = inc\n"}, {"inc", "[core]\nexcludesFile = /x/no\n"}}, ""},
      {"several includes in order",
       {{".gitconfig", "[include]\npath = one\npath = two\n"}, {"one", "[core]\nexcludesFile = /x/one\n"}, {"two", "[core]\nexcludesFile = /x/two\n"}}, "/x/two"},
  };
  for (const auto& c : cases) {
    TempDir home;
    ScopedHome scoped(home.path());
    for (const auto& [name, text] : c.files) write_file(home / name, text);
    std::string expected = c.expected.starts_with("~") ? home.path().string() + c.expected.substr(1) : c.expected;
    ASSERT_EQ(git_answer(home.path()), expected) << c.name << ": the case does not say what git says";
    auto found = global_excludes_file();
    if (expected.empty()) EXPECT_EQ(found, home.path() / ".config/git/ignore") << c.name;
    else EXPECT_EQ(found, fs::path(expected)) << c.name;
  }
}

TEST(GlobalExcludesFile, IncludeCyclesAndFanOutEnd) {
  struct Case {
    const char* name;
    Files files;
    std::string expected;
  } cases[] = {
      {"a file that includes itself", {{".gitconfig", "[core]\nexcludesFile = /x/self\n[include]\npath = .gitconfig\n"}}, "/x/self"},
      {"two files that include each other",
       {{".gitconfig", "[include]\npath = a\n"}, {"a", "[include]\npath = b\n[core]\nexcludesFile = /x/a\n"}, {"b", "[include]\npath = a\n"}}, "/x/a"},
      {"a cycle through a link", {{".gitconfig", "[include]\npath = link\n[core]\nexcludesFile = /x/link\n"}}, "/x/link"},
  };
  for (const auto& c : cases) {
    TempDir home;
    ScopedHome scoped(home.path());
    for (const auto& [name, text] : c.files) write_file(home / name, text);
    if (std::string(c.name).find("link") != std::string::npos) fs::create_symlink(home / ".gitconfig", home / "link");
    std::optional<fs::path> found;
    ASSERT_TRUE(ends_within(20, [&found] { found = global_excludes_file(); })) << c.name;
    EXPECT_EQ(found, fs::path(c.expected)) << c.name;
  }
  // Twelve levels, each file including the next one eight times: without a bound on the files
  // read this is 8^12 reads.
  TempDir home;
  ScopedHome scoped(home.path());
  for (int level = 0; level < 12; ++level) {
    std::string text = "[core]\nexcludesFile = /x/level" + std::to_string(level) + "\n[include]\n";
    for (int k = 0; k < 8; ++k) text += "path = f" + std::to_string(level + 1) + "\n";
    write_file(home / (level == 0 ? ".gitconfig" : "f" + std::to_string(level)), text);
  }
  std::optional<fs::path> found;
  ASSERT_TRUE(ends_within(20, [&found] { found = global_excludes_file(); }));
  EXPECT_TRUE(found && found->string().starts_with("/x/level"));
}

TEST(GlobalExcludesFile, IncludedSettingAppliesToTheWalk) {
  TempDir home, repo_dir;
  ScopedHome scoped(home.path());
  const fs::path repo = repo_dir.path();
  ASSERT_EQ(std::system(("git init -q " + repo.string()).c_str()), 0);
  write_file(home / ".gitconfig", "[user]\n\tname = t\n[include]\n\tpath = .config/dots/git.inc\n");
  write_file(home / ".config/dots/git.inc", "[core]\n\texcludesFile = ~/global_ignore\n");
  write_file(home / "global_ignore", "*.bak\n");
  write_file(repo / "a.bak", "x");
  write_file(repo / "a.txt", "x");
  std::set<std::string> files;
  project_walk(repo, [&](const WalkEntry& e) {
    if (e.type == EntryType::File) files.insert(walk_relative_text(repo.string(), e.path));
    return true;
  });
  EXPECT_EQ(files, std::set<std::string>{"a.txt"});
}

}  // namespace
}  // namespace zandrel
