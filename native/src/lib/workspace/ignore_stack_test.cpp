// The ignore rules of each folder on their own, without a walk: which sources apply where, the
// folders above the root, and which source decides when several have a say.
#include "workspace/ignore_stack.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>

#include "workspace/test_support.h"

namespace zandrel {
namespace {
namespace fs = std::filesystem;
using testing::ScopedHome;
using testing::TempDir;
using testing::write_file;

// symlink_status does not follow links, so a link counts as present whatever its target.
// linked-out/.ignore is such a link.
bool has_entry(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// Whether the rules of a walk from `root` ignore the entry `relative`, the rules of each folder
// from the root down to the entry's read as the walk reads them.
bool ignored(const fs::path& root, const std::string& relative, bool is_dir) {
  // The chain is the root, then each folder on the way to the entry. For example,
  // "sub/deeper/deep-wins.txt" gives root, root/sub and root/sub/deeper. Each folder is read below
  // the previous one's rules, and the entry is then asked about in the last.
  IgnoreStack stack(root.string());
  // Each RuleFolder keeps a pointer to its parent. deque::emplace_back leaves earlier elements
  // where they are, whereas a vector could move them and leave those pointers dangling.
  std::deque<RuleFolder> folders;
  // read_parents runs once, before the root's folder. It returns the innermost rules above the
  // root, which become the root's parent.
  const RuleFolder* parent = stack.read_parents();
  std::vector<fs::path> chain{root};
  for (const auto& part : fs::path(relative).parent_path()) chain.push_back(chain.back() / part);
  for (const auto& dir : chain) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << dir;
    RuleNames names{has_entry(dir / ".ignore"), has_entry(dir / ".gitignore"),
                    has_entry(dir / ".git") || has_entry(dir / ".jj")};
    // The descriptor is closed right after this call, so it lives only while read_folder runs.
    stack.read_folder(folders.emplace_back(), parent, fd, dir.string(), names);
    ::close(fd);
    parent = &folders.back();
  }
  // is_dir lets folder-only patterns such as "built/" tell the folder "built" from a file of that
  // name.
  return stack.ignored(folders.back(), (root / relative).string(), is_dir);
}

TEST(IgnoreStack, SourcesAndPrecedence) {
  TempDir home_dir, dir;
  // HOME now points at a temporary folder, so the global excludes file read for the repository is
  // the one written next. The real user's file is not read.
  ScopedHome home(home_dir.path());
  write_file(home_dir / ".config/git/ignore", "*.tmp\n");
  // The walk's root must be a canonical path, and the temporary folder's path may pass through a
  // link.
  const fs::path base = fs::canonical(dir.path());
  const fs::path repo = base / "repo";
  const fs::path plain = base / "plain";

  // Above the walked folders: .ignore applies, .gitignore (above the repository's top) does not.
  write_file(base / ".ignore", "above.txt\n");
  // This file lies above the repository's top, so its rules must have no say.
  write_file(base / ".gitignore", "above-git.txt\n");
  write_file(base / "outside-rules", "out-*.txt\n");

  // A .git entry of any kind makes repo a repository top. Only its presence is checked.
  write_file(repo / ".git/HEAD", "");
  // "!kept.tmp" here overrides the global "*.tmp", and "reincluded.txt" here is overridden by
  // .gitignore's "!reincluded.txt".
  write_file(repo / ".git/info/exclude", "excluded.txt\nreincluded.txt\n!kept.tmp\n");
  write_file(repo / ".gitignore", "*.log\n!reincluded.txt\nbuilt/\n");
  write_file(repo / ".ignore", "!keep.log\nonly-ignore.txt\nnested-ign.txt\ndeep-wins.txt\n");
  write_file(repo / "sub/.gitignore", "!a.log\n!only-ignore.txt\n");
  write_file(repo / "sub/.ignore", "!deep-wins.txt\n");
  write_file(repo / "sub/deeper/.ignore", "deep-wins.txt\n");
  // nested/.git makes nested a top of its own, so repo's "*.log" has no say over nested/x.log
  // while repo's .ignore still applies.
  write_file(repo / "nested/.git/HEAD", "");
  write_file(repo / "rules/shared", "in-*.txt\n");
  fs::create_directories(repo / "linked-out");
  // Seen from repo/linked-out, this target resolves to base/outside-rules, which is outside the
  // walked root, so it must not be read.
  fs::create_symlink("../../outside-rules", repo / "linked-out/.ignore");
  fs::create_directories(repo / "linked-in");
  // Seen from repo/linked-in, this target resolves to repo/rules/shared, which is beneath the
  // root, so it is followed.
  fs::create_symlink("../rules/shared", repo / "linked-in/.ignore");

  // plain holds no .git or .jj, so its .gitignore has no say and no global excludes apply.
  write_file(plain / ".gitignore", "*.log\n");
  write_file(plain / ".ignore", "b.txt\n");

  struct Case {
    fs::path root;
    std::string entry;
    bool is_dir;
    bool ignored;
    const char* why;
  } cases[] = {
      {repo, "above.txt", false, true, ".ignore above the root"},
      {repo, "above-git.txt", false, false, ".gitignore above the repository's top"},
      {repo, "a.log", false, true, "the top's .gitignore"},
      {repo, "sub/a.log", false, false, "a deeper .gitignore decides first"},
      {repo, "keep.log", false, false, ".ignore before .gitignore"},
      {repo, "sub/only-ignore.txt", false, true, "a shallower .ignore before a deeper .gitignore"},
      {repo, "sub/deeper/deep-wins.txt", false, true, "the deepest .ignore decides first"},
      {repo, "sub/deep-wins.txt", false, false, "a deeper .ignore before a shallower one"},
      {repo, "deep-wins.txt", false, true, "a deeper .ignore has no say above its folder"},
      {repo, "excluded.txt", false, true, "info/exclude"},
      {repo, "sub/excluded.txt", false, true, "info/exclude below the top"},
      {repo, "reincluded.txt", false, false, ".gitignore before info/exclude"},
      {repo, "global.tmp", false, true, "the global excludes file"},
      {repo, "kept.tmp", false, false, "info/exclude before the global excludes file"},
      {repo, "built", true, true, "a folder-only pattern, a folder"},
      {repo, "built", false, false, "a folder-only pattern, a file"},
      {repo, "nested/x.log", false, false, "a nested repository is a top of its own"},
      {repo, "nested/nested-ign.txt", false, true, ".ignore across repositories"},
      {repo, "linked-out/out-1.txt", false, false, "an ignore file linked to outside the root is not read"},
      {repo, "linked-in/in-1.txt", false, true, "an ignore file linked within the root is read"},
      {repo / "sub", "a.log", false, false, "a walk from below the top: the rules above apply"},
      {repo / "sub", "x.log", false, true, "a walk from below the top: the top's .gitignore"},
      {plain, "a.log", false, false, "no repository: .gitignore has no say"},
      {plain, "b.txt", false, true, "no repository: .ignore applies"},
      {plain, "global.tmp", false, false, "no repository: no global excludes"},
  };
  // Each case builds a fresh stack from its own root, so a walk from repo/sub reads repo as a
  // folder above its root.
  for (const auto& c : cases)
    EXPECT_EQ(ignored(c.root, c.entry, c.is_dir), c.ignored) << c.root << " " << c.entry << ": " << c.why;
}

}  // namespace
}  // namespace zandrel
