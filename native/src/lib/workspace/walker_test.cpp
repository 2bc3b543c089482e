#include "workspace/walker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "platform/unprivileged.h"
#include "workspace/index.h"
#include "workspace/search.h"
#include "workspace/test_support.h"
#include "workspace/tree.h"

namespace zandrel {
namespace {
namespace fs = std::filesystem;
using testing::ScopedHome;
using testing::TempDir;
using testing::walked_files;
using testing::write_file;

std::set<std::string> lines_of(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

TEST(ProjectWalk, AgreesWithGitCheckIgnore) {
  TempDir home, repo_dir;
  ScopedHome scoped(home.path());
  const fs::path repo = repo_dir.path();
  ASSERT_EQ(std::system(("git init -q " + repo.string()).c_str()), 0);
  write_file(home / ".gitconfig", "[user]\n\tname = t\n[core]\n\texcludesFile = ~/global_ignore\n");
  write_file(home / "global_ignore", "*.bak\n!keep.bak\n/rooted_global.txt\n");
  write_file(repo / ".git/info/exclude", "excluded_by_info.txt\n");
  write_file(repo / ".gitignore",
             "*.log\n!important.log\n/build-out/\nsecret_dir/\ndocs/*.tmp\n**/gen/**\nnot_anchored.txt\n"
             "dironly_pat/\nonly/*\n!only/kept.txt\nspaced.txt   \n[ab]?.c\n");
  write_file(repo / "src/.gitignore", "!*.log\nlocal_only\n/anchored.txt\n");
  for (const char* f :
       {"a.log", "important.log", "build-out/x.txt", "sub/build-out/y.txt", "secret_dir/y.txt", "docs/a.tmp",
        "docs/b.txt", "docs/deeper/c.tmp", "src/gen/z.c", "src/main.c", "src/app.log", "src/local_only",
        "src/anchored.txt", "src/sub/anchored.txt", "src/x/not_anchored.txt", "excluded_by_info.txt",
        "sub/excluded_by_info.txt", "f.bak", "keep.bak", "rooted_global.txt", "src/rooted_global.txt",
        "dironly_pat/in.txt", "x/dironly_pat", "only/a.txt", "only/kept.txt", "spaced.txt", "ax.c", "cx.c",
        "proj/readme.md", "proj/code.c", "proj/a.log", "proj/inner/b.txt", "proj/inner/notes.md", ".hidden/h.txt"})
    write_file(repo / f, "x");
  write_file(repo / "proj/.gitignore", "*.md\n!inner/*.md\n");

  std::set<std::string> all;
  for (auto it = fs::recursive_directory_iterator(repo); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) all.insert(fs::relative(it->path(), repo).string());
  }
  std::string list;
  for (const auto& f : all) list += f + "\n";
  write_file(home / "paths.txt", list);
  auto ignored = lines_of(testing::run_output("cd " + repo.string() + " && GIT_CONFIG_NOSYSTEM=1 git check-ignore --no-index --stdin < " +
                                              (home / "paths.txt").string()));
  ASSERT_FALSE(ignored.empty());
  std::set<std::string> expected;
  for (const auto& f : all)
    if (!ignored.count(f)) expected.insert(f);
  EXPECT_EQ(walked_files(repo), expected);

  // The project folder below the repository's top: the top's rules still apply.
  std::set<std::string> expected_below;
  for (const auto& f : expected)
    if (f.starts_with("proj/")) expected_below.insert(f.substr(5));
  EXPECT_EQ(walked_files(repo / "proj"), expected_below);
}

// Random ignore files and trees, each compared with what git reports.
TEST(ProjectWalk, AgreesWithGitOnRandomRules) {
  const char* patterns[] = {"*.log", "!keep.log", "a", "/a", "a/", "b/*", "!b/c", "**/c", "a/**", "x?z", "[ab]*",
                            "!*.txt", "d/**/e", "*/e", "e/", "!e/", "/b", "c*", "!a/b", "!d", "[!a-c]", "\\!x",
                            "*", "!*/", "d/", "**/d/e", "b/**/", "!**/f.txt", "e/*", "/d/*.txt"};
  const char* names[] = {"a", "b", "c", "d", "e", "xyz", "keep.log", "f.txt", "g.log", "!x"};
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    TempDir home, repo_dir;
    ScopedHome scoped(home.path());
    const fs::path repo = repo_dir.path();
    ASSERT_EQ(std::system(("git init -q " + repo.string()).c_str()), 0);
    std::set<std::string> all;
    for (int i = 0; i < 40; ++i) {
      std::string rel;
      int depth = 1 + static_cast<int>(random() % 4);
      for (int d = 0; d < depth; ++d) rel += (d ? "/" : "") + std::string(names[random() % std::size(names)]);
      std::error_code ec;
      fs::create_directories((repo / rel).parent_path(), ec);
      if (ec || fs::exists(repo / rel)) continue;
      write_file(repo / rel, "x");
      if (fs::is_regular_file(repo / rel)) all.insert(rel);
    }
    for (const char* folder : {"", "a", "b", "d", "a/b"}) {
      if (!fs::is_directory(repo / folder) || random() % 2) continue;
      std::string rules;
      for (int n = 1 + static_cast<int>(random() % 5); n > 0; --n) rules += std::string(patterns[random() % std::size(patterns)]) + "\n";
      write_file(repo / folder / ".gitignore", rules);
      all.insert(folder[0] ? std::string(folder) + "/.gitignore" : ".gitignore");
    }
    std::string list;
    for (const auto& f : all) list += f + "\n";
    write_file(home / "paths.txt", list);
    auto ignored = lines_of(testing::run_output("cd " + repo.string() + " && GIT_CONFIG_NOSYSTEM=1 git check-ignore --no-index --stdin < " +
                                                (home / "paths.txt").string()));
    std::set<std::string> expected;
    for (const auto& f : all)
      if (!ignored.count(f)) expected.insert(f);
    std::string rules_text;
    for (const char* folder : {"", "a", "b", "d", "a/b"})
      if (fs::exists(repo / folder / ".gitignore")) rules_text += std::string(folder) + ": " + testing::read_text(repo / folder / ".gitignore");
    EXPECT_EQ(walked_files(repo), expected) << "round " << round << "\n" << rules_text;
  }
}

// Patterns that git reads in its own way, each case checked against git itself: "[[:space:]]"
// holds " ", "\t", "\n" and "\r" only; a path pattern's leading literal part is compared on its
// own, so a "**" right after it starts a segment ("a**/*b" takes "ab").
TEST(ProjectWalk, PatternsAsGitReadsThem) {
  struct Case {
    const char* rules;
    std::vector<std::string> files;
    std::set<std::string> kept;
  } cases[] = {
      {"x[[:space:]]y\n", {"x y", "x\ty", "x\ry", "x\vy", "x\fy", "xzy"}, {"x\vy", "x\fy", "xzy"}},
      {"x[^[:space:]]y\n", {"x y", "x\vy", "x\fy", "xzy"}, {"x y"}},
      {"[[:punct:]]q\n", {"!q", "_q", "aq", "\x7fq"}, {"aq", "\x7fq"}},
      {"[[:alpha:]]q\n", {"\xC3\xA9q", "zq"}, {"\xC3\xA9q"}},
      {"a**/*b\n", {"ab", "axb", "a/b", "ax/yb", "b", "zab"}, {"b", "zab"}},
      {"a**/b/\n", {"ab/x.txt", "a/b/x.txt", "aq/b/y.txt", "aqb/z.txt"}, {"aqb/z.txt"}},
      {"/a**/a\n", {"aa/f", "a/x/a", "ba/a"}, {"ba/a"}},
      {"a**\n", {"abc", "x/abc", "ba"}, {"ba"}},
      {"d/a**b\n", {"d/ab", "d/axyb", "d/a/b", "d/a/x/b"}, {"d/a/b", "d/a/x/b"}},
      {"**a\n", {"xa", "y/za", "ab"}, {"ab"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    TempDir home, repo_dir;
    ScopedHome scoped(home.path());
    const fs::path repo = repo_dir.path();
    ASSERT_EQ(std::system(("git init -q " + repo.string()).c_str()), 0);
    write_file(repo / ".git/info/exclude", c.rules);
    for (const auto& f : c.files) write_file(repo / f, "x");
    std::string out = testing::run_output("cd " + repo.string() + " && GIT_CONFIG_NOSYSTEM=1 git ls-files -z -o --exclude-standard");
    std::set<std::string> git_kept;
    for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1)
      git_kept.insert(out.substr(start, end - start));
    ASSERT_EQ(git_kept, c.kept) << "the case does not say what git says";
    EXPECT_EQ(walked_files(repo), c.kept);
  }
}

TEST(ProjectWalk, IgnoreFilesAndRepositoryDetection) {
  TempDir home, dir;
  ScopedHome scoped(home.path());
  const fs::path base = dir.path();
  // No repository: .gitignore has no effect, .ignore always has; above the root as well.
  write_file(base / "plain/.gitignore", "a.txt\n");
  write_file(base / "plain/.ignore", "b.txt\n");
  write_file(base / "plain/a.txt", "x");
  write_file(base / "plain/b.txt", "x");
  write_file(base / "plain/inner/b.txt", "x");
  EXPECT_EQ(walked_files(base / "plain"), (std::set<std::string>{".gitignore", ".ignore", "a.txt"}));
  EXPECT_EQ(walked_files(base / "plain/inner"), (std::set<std::string>{}));

  // A `.jj` entry makes a repository; .ignore decides before .gitignore.
  write_file(base / "jj/.jj/repo", "");
  write_file(base / "jj/.gitignore", "*.txt\n");
  write_file(base / "jj/.ignore", "!keep.txt\n");
  write_file(base / "jj/keep.txt", "x");
  write_file(base / "jj/drop.txt", "x");
  write_file(base / "jj/.jj/other", "");
  auto jj = walked_files(base / "jj");
  EXPECT_TRUE(jj.count("keep.txt"));
  EXPECT_FALSE(jj.count("drop.txt"));

  // The .gitignore of a folder above the repository's top does not apply; the top's does.
  write_file(base / "outer/.gitignore", "x.txt\n");
  write_file(base / "outer/repo/.git/HEAD", "");
  write_file(base / "outer/repo/.gitignore", "y.txt\n");
  write_file(base / "outer/repo/root/x.txt", "x");
  write_file(base / "outer/repo/root/y.txt", "x");
  EXPECT_EQ(walked_files(base / "outer/repo/root"), (std::set<std::string>{"x.txt"}));

  // A linked worktree: ".git" is a file naming the repository folder, whose "commondir" leads to
  // the shared info/exclude.
  write_file(base / "store/worktrees/wt/commondir", "../..\n");
  write_file(base / "store/info/exclude", "wt_excluded\n");
  write_file(base / "wt/.git", "gitdir: ../store/worktrees/wt\n");
  write_file(base / "wt/wt_excluded", "x");
  write_file(base / "wt/kept", "x");
  EXPECT_EQ(walked_files(base / "wt"), (std::set<std::string>{"kept"}));

  // A nested repository is a top of its own: the outer .gitignore stops there.
  write_file(base / "outer/repo/root/nested/.git/HEAD", "");
  write_file(base / "outer/repo/root/nested/y.txt", "x");
  write_file(base / "outer/repo/root/nested/deeper/y.txt", "x");
  EXPECT_TRUE(walked_files(base / "outer/repo/root").count("nested/y.txt"));
  EXPECT_FALSE(walked_files(base / "outer/repo/root").count("y.txt"));

  // The global excludes file of the configuration folder applies only inside a repository.
  write_file(home / ".config/git/ignore", "*.tmp\n");
  write_file(base / "outer/repo/root/t.tmp", "x");
  write_file(base / "plain/t.tmp", "x");
  EXPECT_FALSE(walked_files(base / "outer/repo/root").count("t.tmp"));
  EXPECT_TRUE(walked_files(base / "plain").count("t.tmp"));
}

// An ignore file inside the walked folder that is a link is read only where the link stays inside
// that folder: nothing outside it is read.
TEST(ProjectWalk, IgnoreFilesThatAreLinks) {
  TempDir dir;
  const fs::path base = fs::canonical(dir.path());
  const fs::path root = base / "project";
  write_file(base / "outside-rules", "out-*.txt\n");
  write_file(root / ".git/HEAD", "");
  write_file(root / "rules/shared", "in-*.txt\n");
  struct Case {
    const char* link;
    std::string target;
    bool honoured;
  } cases[] = {
      {"a/.ignore", "../../outside-rules", false},
      {"b/.gitignore", (base / "outside-rules").string(), false},
      {"c/.ignore", "../rules/shared", true},
      {"d/.gitignore", (root / "rules/shared").string(), true},
      {"e/.ignore", "../rules/./shared", true},
  };
  for (const auto& c : cases) {
    fs::path folder = (root / c.link).parent_path();
    write_file(folder / "out-1.txt", "x");
    write_file(folder / "in-1.txt", "x");
    fs::create_symlink(c.target, root / c.link);
  }
  auto files = walked_files(root);
  for (const auto& c : cases) {
    std::string folder = fs::path(c.link).parent_path().string();
    EXPECT_TRUE(files.count(folder + "/out-1.txt")) << c.link;
    EXPECT_EQ(files.count(folder + "/in-1.txt"), c.honoured ? 0u : 1u) << c.link;
  }
}

TEST(ProjectWalk, OrderLinksSkippedNamesAndUnreadableFolders) {
  TempDir dir, outside;
  const fs::path root = dir.path();
  write_file(root / "a/one.txt", "x");
  write_file(root / "a/b/two.txt", "x");
  write_file(root / "z.txt", "x");
  write_file(root / "node_modules/pkg/package.json", "{}");
  write_file(root / "src/build", "a file named build");
  write_file(root / "Build/kept.txt", "x");
  write_file(root / ".hidden", "x");
  write_file(outside / "f.txt", "x");
  fs::create_directory_symlink(outside.path(), root / "linked");
  fs::create_symlink(root / "z.txt", root / "z-link");

  std::vector<std::pair<std::string, EntryType>> seen;
  project_walk(root, [&](const WalkEntry& e) {
    seen.emplace_back(walk_relative_text(root.string(), e.path), e.type);
    return true;
  });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().first, "");  // the root comes first
  std::map<std::string, EntryType> types(seen.begin(), seen.end());
  EXPECT_EQ(types.at("linked"), EntryType::Link);
  EXPECT_EQ(types.at("z-link"), EntryType::Link);
  EXPECT_FALSE(types.count("linked/f.txt"));
  EXPECT_FALSE(types.count("node_modules"));
  EXPECT_FALSE(types.count("src/build"));
  EXPECT_TRUE(types.count("Build/kept.txt"));
  EXPECT_TRUE(types.count(".hidden"));
  // Depth first: a folder's entries follow it before its later siblings.
  auto at = [&](const std::string& rel) {
    for (std::size_t i = 0; i < seen.size(); ++i)
      if (seen[i].first == rel) return i;
    return seen.size();
  };
  std::size_t a = at("a"), next_sibling = seen.size();
  for (std::size_t i = a + 1; i < seen.size(); ++i)
    if (!seen[i].first.starts_with("a/")) {
      next_sibling = i;
      break;
    }
  EXPECT_LT(at("a/b/two.txt"), next_sibling);
  EXPECT_LT(at("a/one.txt"), next_sibling);

  // A folder that cannot be listed is left out; the walk goes on.
  testing::as_unprivileged_user({root}, [&] {
    write_file(root / "locked/secret.txt", "x");
    fs::permissions(root / "locked", fs::perms::none);
    auto files = walked_files(root);
    fs::permissions(root / "locked", fs::perms::owner_all);
    EXPECT_FALSE(files.count("locked/secret.txt"));
    EXPECT_TRUE(files.count("z.txt"));
  });
  // An ignore file that is a named pipe adds no rules and does not hold the walk up.
  ASSERT_EQ(::mkfifo((root / "a/.ignore").c_str(), 0600), 0);
  EXPECT_TRUE(walked_files(root).count("a/one.txt"));
  // Stopping early.
  int visits = 0;
  project_walk(root, [&](const WalkEntry&) { return ++visits < 3; });
  EXPECT_EQ(visits, 3);
}

TEST(GlobalExcludesFile, ConfigurationThenDefault) {
  TempDir home;
  ScopedHome scoped(home.path());
  EXPECT_EQ(global_excludes_file(), home.path() / ".config/git/ignore");
  write_file(home / ".config/git/config", "[core]\n  excludesfile = \"/x/from-xdg\" ; comment\n");
  EXPECT_EQ(global_excludes_file(), fs::path("/x/from-xdg"));
  write_file(home / ".gitconfig", "[Core]\n\tExcludesFile = ~/ign\n[other]\n\texcludesFile = /nope\n");
  EXPECT_EQ(global_excludes_file(), home.path() / "ign");
}

// The folder `level` steps down a chain of folders named "d".
fs::path chain_level(const fs::path& top, int level) {
  fs::path out = top;
  for (int i = 0; i < level; ++i) out /= "d";
  return out;
}

// The names beside "d" at one level of a chain: they differ from level to level, so that the
// file system lists some of them after "d" whatever order it keeps.
std::vector<std::string> chain_files(int level) {
  return {"f" + std::to_string(level) + ".txt", "g" + std::to_string(level) + ".txt"};
}
std::vector<std::string> chain_sides(int level) {
  std::vector<std::string> out;
  for (const char* side : {"s", "t", "u"}) out.push_back(side + std::to_string(level));
  return out;
}

// A chain of folders `levels` deep (top/d/d/...): every level holds two files and three folders
// with a file named `marker` each, the last one a file "bottom.txt". `first` numbers the levels.
void make_chain(const fs::path& top, int levels, const std::string& marker, int first = 0) {
  for (int level = 0; level < levels; ++level) {
    fs::path folder = chain_level(top, level);
    for (const auto& name : chain_files(first + level)) write_file(folder / name, "x");
    for (const auto& side : chain_sides(first + level)) write_file(folder / side / marker, "x");
  }
  write_file(chain_level(top, levels) / "bottom.txt", "x");
}

std::string chain_text(int level) {
  std::string out;
  for (int i = 0; i < level; ++i) out += "d/";
  return out;
}

// A folder ten levels down is moved out of the project (or swapped for a look-alike from
// outside) while the walk is at the bottom, far deeper than the folders it keeps open: the walk
// leaves out what is left of that folder and goes on with the rest of the project. Nothing it
// lists comes from the moved folder once the walk is back in the levels it had closed, nor from
// the look-alike.
TEST(DeepWalk, AFolderMovedAwayBelowTheOpenFoldersCostsOnlyItself) {
  constexpr int kLevels = 100, kMoved = 10;
  struct Case {
    const char* name;
    std::size_t open_folders;
    bool swap_in_look_alike;
  } cases[] = {
      {"moved away, default number of open folders", kWalkOpenFolders, false},
      {"swapped for a look-alike, default number of open folders", kWalkOpenFolders, true},
      {"moved away, eight open folders", 8, false},
      {"swapped for a look-alike, eight open folders", 8, true},
      {"moved away, the fewest open folders", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, away;
    const fs::path root = dir / "project";
    make_chain(root, kLevels, "in.txt");
    if (c.swap_in_look_alike) make_chain(away / "look-alike", kLevels - kMoved, "newcomer.txt", kMoved);
    // The levels that are no longer open when the walk is at the bottom.
    const int closed_below = kLevels + 1 - static_cast<int>(c.open_folders);
    ASSERT_GT(closed_below, kMoved + 5);
    bool moved = false;
    std::vector<std::string> listed;
    project_walk(
        root,
        [&](const WalkEntry& e) {
          if (e.type == EntryType::File) listed.push_back(walk_relative_text(root.string(), e.path));
          if (e.name == "bottom.txt" && !moved) {
            moved = true;
            fs::rename(chain_level(root, kMoved), away / "moved");
            if (c.swap_in_look_alike) fs::rename(away / "look-alike", chain_level(root, kMoved));
            // Files that appear in the moved folder after it left the project.
            for (int level = kMoved; level < closed_below; ++level)
              for (const auto& side : chain_sides(level))
                write_file(chain_level(away / "moved", level - kMoved) / side / "late.txt", "x");
          }
          return true;
        },
        c.open_folders);
    ASSERT_TRUE(moved);
    std::map<std::string, int> count;
    for (const auto& rel : listed) ++count[rel];
    for (const auto& [rel, n] : count) {
      EXPECT_EQ(n, 1) << "listed twice: " << rel;
      EXPECT_FALSE(rel.ends_with("/late.txt")) << rel;
      EXPECT_FALSE(rel.ends_with("/newcomer.txt")) << rel;
    }
    // Everything above the moved folder is listed.
    for (int level = 0; level < kMoved; ++level) {
      std::vector<std::string> names = chain_files(level);
      for (const auto& side : chain_sides(level)) names.push_back(side + "/in.txt");
      for (const auto& name : names) EXPECT_TRUE(count.count(chain_text(level) + name)) << chain_text(level) + name;
    }
    EXPECT_TRUE(count.count(chain_text(kLevels) + "bottom.txt"));
  }
}

// Within the open files the process may have: every level of a tree far deeper than that is
// indexed and searched. Run in a child, whose limit the test lowers.
TEST(DeepWalk, IndexAndSearchReachTheBottomUnderALowLimitOnOpenFiles) {
  TempDir dir;
  constexpr int kLevels = 3000;
  ASSERT_TRUE(testing::write_deep_chain(dir.path(), kLevels, "bottom line\n"));
  const std::string deepest = chain_text(kLevels - 1) + "f.txt:1:bottom line";
  for (rlim_t limit : {64, 32}) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      struct rlimit low{};
      ::getrlimit(RLIMIT_NOFILE, &low);
      low.rlim_cur = limit;
      if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(10);
      auto index = scan_project_index(dir.path());
      auto found = search_project(dir.path(), "bottom line");
      int code = (index.file_count == kLevels ? 0 : 1) | (found == std::vector<std::string>{deepest} ? 0 : 2);
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "limit " << limit << ": 1 = files missing from the index, 2 = search missed the bottom";
  }
  testing::run_output("rm -rf '" + (dir / "d").string() + "'");
}

// On this platform "\" is part of a name, but project paths take it as a separator: such an entry
// is named by no path the commands take, so the walk (the index, the search) and the tree leave
// it out rather than name another file.
TEST(ProjectWalk, NamesWithABackslashAreLeftOut) {
  TempDir dir;
  const fs::path root = dir.path();
  write_file(root / "back\\slash.txt", "needle in the unreachable file\n");
  write_file(root / "back/slash.txt", "plain\n");
  write_file(root / "odd\\dir/inner.txt", "needle inside\n");
  write_file(root / "odd/dir/kept.txt", "plain\n");
  EXPECT_EQ(walked_files(root), (std::set<std::string>{"back/slash.txt", "odd/dir/kept.txt"}));
  std::vector<std::string> names;
  project_walk(root, [&](const WalkEntry& e) {
    names.emplace_back(e.name);
    return true;
  });
  for (const auto& name : names) EXPECT_EQ(name.find('\\'), std::string::npos) << name;

  EXPECT_EQ(scan_project_index(root).file_count, 2u);
  EXPECT_EQ(search_project(root, "needle"), std::vector<std::string>{});
  EXPECT_EQ(search_project(root, "slash"), std::vector<std::string>{"back/slash.txt: filename match"});
  EXPECT_EQ(search_project(root, "inner"), std::vector<std::string>{});

  auto tree = build_tree(root, root, 3);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  std::vector<std::string> paths;
  std::function<void(const std::vector<TreeNode>&)> collect = [&](const std::vector<TreeNode>& nodes) {
    for (const auto& node : nodes) {
      paths.push_back(node.name);
      if (node.children) collect(*node.children);
    }
  };
  collect(*tree);
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"back", "dir", "kept.txt", "odd", "slash.txt"}));
}

}  // namespace
}  // namespace zandrel
