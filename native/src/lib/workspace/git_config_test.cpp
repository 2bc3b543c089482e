/*
 * Checks that global_excludes_file and the project walk read the user's global git configuration
 * as git itself does. Most cases build a fresh temporary home folder through ScopedHome and write
 * configuration files into it. They first assert that git, run without system configuration, gives
 * the expected answer, and only then compare the code's answer, so a wrong expectation fails
 * before the code is judged. Include cycles and fan-out are bounded with ends_within. Walked files
 * are compared with what git ls-files lists as not ignored.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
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
  // Runs inside the home folder with system configuration switched off, so only global files
  // count. --includes follows include lines and --type=path expands "~". Standard error is
  // discarded, so an unset key gives an empty string, and the trailing newline is stripped before
  // the answer is returned.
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
  // Each case gets its own home folder, so no file from an earlier case can be read.
  for (const auto& c : cases) {
    TempDir home;
    ScopedHome scoped(home.path());
    for (const auto& [name, text] : c.files) write_file(home / name, text);
    // A leading "~" becomes the temporary home path, for example "~/from-tilde" turns into
    // "<home>/from-tilde"; an empty expectation stays empty.
    std::string expected = c.expected.starts_with("~") ? home.path().string() + c.expected.substr(1) : c.expected;
    // ASSERT ends the test at the first case whose expectation git disagrees with, naming that
    // case.
    ASSERT_EQ(git_answer(home.path()), expected) << c.name << ": the case does not say what git says";
    auto found = global_excludes_file();
    // With no setting anywhere, the code is expected to fall back to the ignore file under
    // .config/git in the home folder.
    if (expected.empty()) EXPECT_EQ(found, home.path() / ".config/git/ignore") << c.name;
    else EXPECT_EQ(found, fs::path(expected)) << c.name;
  }
}

// How a value is written: quotes, escapes, comments, whitespace and lines continued by a
// backslash; each case is checked against git itself.
TEST(GlobalExcludesFile, ValuesAsGitReadsThem) {
  struct Case {
    const char* name;
    std::string gitconfig;
    std::string expected;  // "~" stands for the home folder
  } cases[] = {
      {"a line continued by a backslash", "[core]\n\texcludesFile = ~/ig\\\nn1\n", "~/ign1"},
      {"continued inside quotes", "[core]\n\texcludesFile = \"/x/a b\\\nc\"\n", "/x/a bc"},
      {"continued over carriage return and line feed", "[core]\r\n\texcludesFile = /x/cr\\\r\nlf\r\n", "/x/crlf"},
      {"the next line's leading spaces are kept", "[core]\nexcludesFile = /x/a\\\n  b\n", "/x/a  b"},
      {"continued over several lines", "[core]\nexcludesFile = /x/\\\none\\\n\\\ntwo\n", "/x/onetwo"},
      {"a continued line that looks like a header", "[core]\nexcludesFile = /x/v\\\n[other]\n", "/x/v[other]"},
      {"an escaped backslash at the end does not continue", "[core]\nexcludesFile = /x/end\\\\\nkey = 1\n", "/x/end\\"},
      {"a backslash ending a comment does not continue",
       "[core]\nexcludesFile = /x/c # note\\\nexcludesFile = /x/next\n", "/x/next"},
      {"quoted spaces at the ends are kept", "[core]\nexcludesFile = \" /x/q \" ; note\n", " /x/q "},
      {"inner whitespace kept, outer dropped", "[core]\nexcludesFile =   /x/a  b\t ; note\n", "/x/a  b"},
      {"escapes", "[core]\nexcludesFile = /x/\\\"q\\\"\\tt\n", "/x/\"q\"\tt"},
      {"key on the header line, continued", "[core] excludesFile = /x/h\\\ndr\n", "/x/hdr"},
      {"form feed and vertical tab are no whitespace", "[core]\nexcludesFile = \v/x/a\v b\f\n", "\v/x/a\v b\f"},
  };
  // Only .gitconfig is written, so every difference between cases lies in how the single value is
  // spelled.
  for (const auto& c : cases) {
    TempDir home;
    ScopedHome scoped(home.path());
    write_file(home / ".gitconfig", c.gitconfig);
    std::string expected = c.expected.starts_with("~") ? home.path().string() + c.expected.substr(1) : c.expected;
    ASSERT_EQ(git_answer(home.path()), expected) << c.name << ": the case does not say what git says";
    EXPECT_EQ(global_excludes_file(), fs::path(expected)) << c.name;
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
    // Only the case named with "link" gets a symbolic link from home/link to .gitconfig, so
    // including "link" reads .gitconfig again under another name.
    if (std::string(c.name).find("link") != std::string::npos) fs::create_symlink(home / ".gitconfig", home / "link");
    std::optional<fs::path> found;
    // ends_within fails the case if the call does not return within the bound given as 20, which
    // catches an unending include loop.
    ASSERT_TRUE(ends_within(20, [&found] { found = global_excludes_file(); })) << c.name;
    // For the two files that include each other, .gitconfig reads a, a reads b, b reads a again,
    // and so on until the depth limit. Each a then sets /x/a after its include, so /x/a wins.
    EXPECT_EQ(found, fs::path(c.expected)) << c.name;
  }
  // Twelve levels, each file including the next one eight times: without a bound on the files
  // read this is 8^12 reads.
  TempDir home;
  ScopedHome scoped(home.path());
  // Level k sets /x/levelk and then includes file f(k+1) eight times; level 0 is .gitconfig
  // itself.
  for (int level = 0; level < 12; ++level) {
    std::string text = "[core]\nexcludesFile = /x/level" + std::to_string(level) + "\n[include]\n";
    for (int k = 0; k < 8; ++k) text += "path = f" + std::to_string(level + 1) + "\n";
    write_file(home / (level == 0 ? ".gitconfig" : "f" + std::to_string(level)), text);
  }
  std::optional<fs::path> found;
  ASSERT_TRUE(ends_within(20, [&found] { found = global_excludes_file(); }));
  // Only the prefix is checked, so this asserts that the call ends and that some level's setting
  // wins, not which level.
  EXPECT_TRUE(found && found->string().starts_with("/x/level"));
}

TEST(GlobalExcludesFile, IncludedSettingAppliesToTheWalk) {
  TempDir home, repo_dir;
  ScopedHome scoped(home.path());
  const fs::path repo = repo_dir.path();
  // A real repository is created so that the walk treats the folder as a git work tree.
  ASSERT_EQ(std::system(("git init -q " + repo.string()).c_str()), 0);
  write_file(home / ".gitconfig", "[user]\n\tname = t\n[include]\n\tpath = .config/dots/git.inc\n");
  // The "~" in this included value must expand to the home folder for the *.bak rule in
  // global_ignore to take effect.
  write_file(home / ".config/dots/git.inc", "[core]\n\texcludesFile = ~/global_ignore\n");
  write_file(home / "global_ignore", "*.bak\n");
  write_file(repo / "a.bak", "x");
  write_file(repo / "a.txt", "x");
  std::set<std::string> files;
  project_walk(repo, [&](const WalkEntry& e) {
    if (e.type == EntryType::File) files.insert(walk_relative_text(repo.string(), e.path));
    return true;
  });
  // a.bak is hidden by the rule from the included file, and a.txt remains.
  EXPECT_EQ(files, std::set<std::string>{"a.txt"});
}

// The files that git lists as not ignored, run in `project` (a folder of a repository).
std::set<std::string> git_listed(const fs::path& project) {
  // The project path is single-quoted so folders with spaces work. ls-files -o --exclude-standard
  // lists untracked files that the standard excludes, core.excludesFile among them, do not hide.
  std::string out = testing::run_output("cd '" + project.string() +
                                        "' && GIT_CONFIG_NOSYSTEM=1 git ls-files -o --exclude-standard 2>/dev/null");
  std::set<std::string> files;
  std::size_t start = 0;
  // One set entry per output line.
  for (std::size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    files.insert(out.substr(start, nl - start));
  return files;
}

// Replaces every occurrence of from in text, searching again from the start after each
// replacement.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
  return text;
}

// `[includeIf]` sections apply for the repository being walked as git applies them; each case
// is checked against git itself.
TEST(GlobalExcludesFile, ConditionalIncludesForTheRepositoryWalked) {
  struct Case {
    const char* name;
    const char* condition;  // {REPO}: the repository's top; {HOME}: the home folder
    const char* branch;
    bool applies;
  } cases[] = {
      {"gitdir: the git folder itself", "gitdir:{REPO}/.git", "main", true},
      {"gitdir: a folder above, with a trailing slash", "gitdir:{HOME}/work/", "main", true},
      {"gitdir: a folder above, without the slash", "gitdir:{HOME}/work", "main", false},
      {"gitdir: a relative pattern matches at any depth", "gitdir:work/", "main", true},
      {"gitdir: another folder", "gitdir:{HOME}/elsewhere/", "main", false},
      {"gitdir: a wildcard", "gitdir:{HOME}/w*k/**", "main", true},
      {"gitdir: under the home folder", "gitdir:~/work/", "main", true},
      {"gitdir: relative to the configuration file", "gitdir:./work/", "main", true},
      {"gitdir: letter case differs", "gitdir:{UPPER}/", "main", false},
      {"gitdir/i: letter case differs", "gitdir/i:{UPPER}/", "main", true},
      {"onbranch: the branch", "onbranch:main", "main", true},
      {"onbranch: another branch", "onbranch:main", "dev", false},
      {"onbranch: a trailing slash takes the branches below", "onbranch:feature/", "feature/x/y", true},
      {"onbranch: a wildcard", "onbranch:rel-*", "rel-2", true},
      {"onbranch: a wildcard does not cross a slash", "onbranch:feat*", "feature/x", false},
      {"an unknown condition", "nothing:{REPO}", "main", false},
  };
  for (const auto& c : cases) {
    // Labels every failure in this iteration, including those raised inside helpers, with the case
    // name.
    SCOPED_TRACE(c.name);
    TempDir home;
    ScopedHome scoped(home.path());
    const fs::path repo = home / "work/repo";
    fs::create_directories(repo);
    ASSERT_EQ(std::system(("git init -q '" + repo.string() + "'").c_str()), 0);
    // Rewriting HEAD makes c.branch the current branch without any commit, so names such as
    // feature/x/y can be tested.
    write_file(repo / ".git/HEAD", std::string("ref: refs/heads/") + c.branch + "\n");
    // The home/work path in upper case is used for {UPPER}. It names the repository's folder only
    // when letter case is folded, which is why the gitdir: case fails and the gitdir/i: case
    // holds.
    std::string upper = (home / "work").string();
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // For example, "gitdir:{HOME}/work/" becomes "gitdir:<home>/work/". Its trailing slash adds
    // "**", so it matches <home>/work/repo/.git, while the same pattern without the slash has to
    // match that path whole and fails.
    std::string condition = replaced(replaced(replaced(c.condition, "{REPO}", repo.string()), "{HOME}", home.path().string()), "{UPPER}", upper);
    // The include path is relative, so it is taken from the folder of .gitconfig, which is the
    // home folder.
    write_file(home / ".gitconfig", "[includeIf \"" + condition + "\"]\n\tpath = conf/cond.inc\n");
    write_file(home / "conf/cond.inc", "[core]\n\texcludesFile = ~/rules\n");
    write_file(home / "rules", "*.bak\n");
    write_file(repo / "a.bak", "x");
    write_file(repo / "a.txt", "x");
    // When the include applies, the *.bak rule in ~/rules hides a.bak; otherwise both files are
    // listed.
    const std::set<std::string> expected = c.applies ? std::set<std::string>{"a.txt"} : std::set<std::string>{"a.bak", "a.txt"};
    // The expectation is checked against git first, then the walk must agree with it.
    ASSERT_EQ(git_listed(repo), expected) << "the case does not say what git says";
    EXPECT_EQ(testing::walked_files(repo), expected);
  }
}

// A relative `core.excludesFile` is read from the top of the repository's work tree, whichever
// folder of it is walked and whatever the program's working folder is; a nested repository
// reads its own.
TEST(GlobalExcludesFile, RelativeExcludesFileIsTakenFromTheTopOfTheWorkTree) {
  TempDir home, base;
  ScopedHome scoped(home.path());
  const fs::path repo = base / "repo";
  // A second repository is nested inside proj, so it has a work tree top of its own.
  ASSERT_EQ(std::system(("git init -q '" + repo.string() + "' && git init -q '" + (repo / "proj/nested").string() + "'").c_str()), 0);
  write_file(home / ".gitconfig", "[core]\n\texcludesFile = rules/global\n");
  write_file(repo / "rules/global", "*.bak\n");
  write_file(repo / "proj/nested/rules/global", "*.tmp\n");
  for (const char* f : {"proj/a.bak", "proj/a.tmp", "proj/a.txt", "proj/nested/b.bak", "proj/nested/b.tmp"}) write_file(repo / f, "x");
  // The working folder holds a file of the same name that must not be read.
  write_file(base / "rules/global", "*.txt\n");
  const fs::path saved = fs::current_path();
  // The working folder is moved to base only for the walk and restored immediately after, before
  // any assertion.
  fs::current_path(base.path());
  const auto files = testing::walked_files(repo / "proj");
  fs::current_path(saved);
  // In proj, repo/rules/global hides a.bak while a.tmp stays. The nested repository reads its own
  // rules/global, so b.tmp is hidden, b.bak is kept and the rules file itself is listed.
  EXPECT_EQ(files, (std::set<std::string>{"a.tmp", "a.txt", "nested/b.bak", "nested/rules/global"}));
  // git shows the nested repository as "nested/" instead of its files, so git is asked once per
  // repository rather than compared with the walk in one list.
  EXPECT_EQ(git_listed(repo / "proj"), (std::set<std::string>{"a.tmp", "a.txt", "nested/"}));
  EXPECT_EQ(git_listed(repo / "proj/nested"), (std::set<std::string>{"b.bak", "rules/global"}));
}

// Includes that fan out: every file of nine levels includes both files of the next level (2^9
// ways down, depth 10 at the bottom, within git's limit), and the bottom one sets the file. git
// applies it; so does the walk, without reading each way down again.
TEST(GlobalExcludesFile, ADiamondOfIncludesWithinTheDepthLimit) {
  TempDir home;
  ScopedHome scoped(home.path());
  auto name = [](int level, char side) { return "l" + std::to_string(level) + side; };
  // .gitconfig sits at depth 0 and includes both level-1 files, so each level is reached by both
  // files of the level above.
  write_file(home / ".gitconfig", "[include]\n\tpath = " + name(1, 'a') + "\n\tpath = " + name(1, 'b') + "\n");
  for (int level = 1; level <= 9; ++level) {
    for (char side : {'a', 'b'}) {
      std::string text = "[core]\n\texcludesFile = /x/" + name(level, side) + "\n[include]\n";
      // Level 9 sits at depth 9 and includes setter at depth 10, which still equals the limit.
      // Each include comes after the file's own setting, so the value read deepest overrides every
      // level above it.
      if (level < 9) text += "\tpath = " + name(level + 1, 'a') + "\n\tpath = " + name(level + 1, 'b') + "\n";
      else text += "\tpath = setter\n";
      write_file(home / name(level, side), text);
    }
  }
  write_file(home / "setter", "[core]\n\texcludesFile = /x/from-the-bottom\n");
  ASSERT_EQ(git_answer(home.path()), "/x/from-the-bottom");
  std::optional<fs::path> found;
  // The reader caches each file by path and depth. That lets the 2^9 ways down finish within the
  // bound, since each file is parsed once per depth.
  ASSERT_TRUE(ends_within(20, [&found] { found = global_excludes_file(); }));
  EXPECT_EQ(found, fs::path("/x/from-the-bottom"));
  // One level more and the bottom lies beyond the depth limit: git refuses the configuration,
  // the walk passes over what lies too deep.
  write_file(home / name(9, 'a'), "[include]\n\tpath = deeper\n");
  write_file(home / name(9, 'b'), "[include]\n\tpath = deeper\n");
  write_file(home / "deeper", "[include]\n\tpath = setter\n");
  ASSERT_TRUE(ends_within(20, [&found] { found = global_excludes_file(); }));
  // The last include at each level is the b side. l8b sets /x/l8b, and its includes of the level-9
  // files return nothing, so /x/l8b is the final value.
  EXPECT_EQ(found, fs::path("/x/l8b"));
}

}  // namespace
}  // namespace zandrel
