/*
 * Tests build_tree on real temporary folders: ordering, skipped and protected names, the entry
 * limit applied before filtering, the depth bound, and links that loop, leave the root or lead
 * into protected folders. They also cover unreadable folders, folders past the path length limit
 * and the key order of both JSON forms. The helpers names and find read one level of nodes, and
 * find returns null when no name matches.
 */
#include "workspace/tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "workspace/test_support.h"
#include "platform/unprivileged.h"

namespace zandrel {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> names(const std::vector<TreeNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.name);
  return out;
}

const TreeNode* find(const std::vector<TreeNode>& nodes, std::string_view name) {
  for (const auto& n : nodes)
    if (n.name == name) return &n;
  return nullptr;
}

TEST(BuildTree, OrderAndFilters) {
  TempDir dir;
  const fs::path root = dir.path();
  for (const char* d : {"src", "Docs", "Build", ".github"}) fs::create_directories(root / d);
  for (const char* f : {"b.txt", "C.txt", "a", "a.txt", ".gitignore", "build", "cache", ".env", ".env.production",
                        "config/credentials.yml", "config/app.yml", "keys/server.pem", "credentials/x.txt",
                        "node_modules/p/index.js", "sub/.git/HEAD", "sub/dist/x.js", "sub/target/y"})
    write_file(root / f, "x");
  auto tree = build_tree(root, root, TREE_DEPTH);
  ASSERT_TRUE(tree.has_value());
  // Folders come first, then byte order, which puts '.' and upper case before lower case. The
  // files "build" and "cache" are dropped like skipped folders, while the folder "Build" stays
  // because names match case-sensitively. .env, .env.production, credentials and node_modules are
  // left out.
  EXPECT_EQ(names(*tree), (std::vector<std::string>{".github", "Build", "Docs", "config", "keys", "src", "sub",
                                                     ".gitignore", "C.txt", "a", "a.txt", "b.txt"}));
  // credentials.yml is dropped as protected, and app.yml keeps its project-relative path.
  EXPECT_EQ(names(*find(*tree, "config")->children), std::vector<std::string>{"app.yml"});
  EXPECT_EQ(find(*tree, "config")->children->front().path, "config/app.yml");
  // With server.pem dropped, keys is still a folder with present but empty children.
  EXPECT_TRUE(find(*tree, "keys")->children->empty());
  // .git, dist and target are all skipped inside sub.
  EXPECT_TRUE(find(*tree, "sub")->children->empty());
  EXPECT_FALSE(find(*tree, "a.txt")->children.has_value());
  // A missing folder answers the system's error text rather than an empty list.
  EXPECT_EQ(build_tree(root, root / "missing", 1).error(), "No such file or directory (os error 2)");
}

TEST(BuildTree, EntryLimitCountsBeforeFilters) {
  TempDir dir;
  char name[32];
  for (int i = 0; i < 600; ++i) {
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    write_file(dir / name, "");
  }
  auto tree = build_tree(dir.path(), dir.path(), TREE_DEPTH);
  // Of 600 files sorted f000..f599, the limit keeps the first 500.
  ASSERT_EQ(tree->size(), 500u);
  EXPECT_EQ(tree->back().name, "f499.txt");

  TempDir mixed;
  fs::create_directories(mixed / "node_modules");
  write_file(mixed / ".env", "");
  for (int i = 0; i < 500; ++i) {
    std::snprintf(name, sizeof name, "g%03d", i);
    write_file(mixed / name, "");
  }
  // 502 entries: the folder first, then .env and g000..g497 make the first 500.
  tree = build_tree(mixed.path(), mixed.path(), TREE_DEPTH);
  // Filtering then drops node_modules and .env from those 500, leaving 498.
  EXPECT_EQ(tree->size(), 498u);
  EXPECT_EQ(tree->back().name, "g497");
}

TEST(BuildTree, DepthLinksAndUnlistableFolders) {
  TempDir dir;
  const fs::path root = dir.path();
  write_file(root / "a/b/c/d/e/f/file.txt", "x");
  fs::create_directories(root / "empty");
  // The link points to the root itself; it stays inside the root, so it is listed, and only the
  // depth bound ends the recursion.
  fs::create_directory_symlink(root, root / "loop");
  auto tree = build_tree(root, root, TREE_DEPTH);
  const TreeNode* node = find(*tree, "a");
  for (const char* level : {"b", "c", "d", "e"}) node = find(*node->children, level);
  ASSERT_NE(node, nullptr);
  const TreeNode* f = find(*node->children, "f");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->is_directory);
  // Depths run 5 at the root down to 0 for e's listing, so f is listed but not opened.
  EXPECT_FALSE(f->children.has_value());  // sixth level
  EXPECT_TRUE(find(*tree, "empty")->children->empty());
  const TreeNode* loop = find(*tree, "loop");
  ASSERT_TRUE(loop->is_directory);
  // Paths below a link are spelled through the link's name.
  EXPECT_EQ(find(*loop->children, "a")->path, "loop/a");
  // Permissions are enforced only for an unprivileged user.
  testing::as_unprivileged_user({root}, [&] {
    fs::create_directories(root / "locked/x");
    fs::permissions(root / "locked", fs::perms::none);
    auto again = build_tree(root, root, TREE_DEPTH);
    auto inside = build_tree(root / "locked", root / "locked", 1);
    fs::permissions(root / "locked", fs::perms::owner_all);
    ASSERT_TRUE(again.has_value());
    // An unreadable sub-folder is still shown, as a folder with empty children.
    EXPECT_TRUE(find(*again, "locked")->children->empty());
    // An unreadable folder as the starting point is an error.
    EXPECT_FALSE(inside.has_value());
  });
}

// A root whose own path is long, and folders below it whose absolute paths pass 4,095 bytes:
// every level within the tree's depth is listed.
TEST(BuildTree, FoldersBeyondThePathLengthLimitAreListed) {
  TempDir dir;
  const std::string long_name(200, 'd');
  struct RemoveChain {  // rm walks relative to descriptors, whatever the depth; also on failure
    fs::path top;
    ~RemoveChain() { testing::run_output("rm -rf '" + top.string() + "'"); }
  } remove_chain{dir.path() / long_name};
  fs::path root = dir.path();
  // Seventeen levels of 200 bytes stay just under the limit, so the root can still be named by a
  // plain path.
  for (int i = 0; i < 17; ++i) root /= long_name;
  fs::create_directories(root);
  ASSERT_LT(root.string().size(), 4095u);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // The five deeper levels are made relative to descriptors, since their absolute paths would pass
  // the limit.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(::mkdirat(fd, long_name.c_str(), 0755), 0);
    int next = ::openat(fd, long_name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  int file = ::openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
  // Each level adds 201 bytes (name and slash), so the deepest folders pass 4,095 bytes.
  ASSERT_GT(root.string().size() + 5 * 201, 4095u);

  // Depth 5 opens exactly these five levels; bottom.txt is listed at depth 0.
  auto tree = build_tree(root, root, TREE_DEPTH);
  ASSERT_TRUE(tree.has_value()) << tree.error();
  const std::vector<TreeNode>* level = &*tree;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE("level " + std::to_string(i + 1));
    const TreeNode* node = find(*level, long_name);
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(node->children.has_value());
    level = &*node->children;
  }
  EXPECT_EQ(names(*level), std::vector<std::string>{"bottom.txt"});
}

// A link to a folder is listed through the link only while it stays inside the project and out of
// protected folders; otherwise it is a folder whose content is not shown.
TEST(BuildTree, LinksLeadingOutsideOrIntoProtectedFoldersShowNoContent) {
  TempDir dir;
  const fs::path root = dir / "project";
  write_file(dir / "outside/OUTSIDE-NAME.txt", "x");
  write_file(root / ".env/DB-PASSWORD-NAME", "x");
  write_file(root / "credentials/aws-name", "x");
  write_file(root / "src/main.rs", "x");
  fs::create_directories(root / "deep/er");
  struct Case {
    const char* link;
    std::string target;
    std::vector<std::string> children;  // what the link lists
  } cases[] = {
      {"absolute", (dir / "outside").string(), {}},
      {"climbing", "../outside", {}},
      {"deep/er/climbing", "../../../outside", {}},
      {"deep/er/dots", "./.././../../outside/.", {}},
      {"env", ".env", {}},
      {"env-slash", ".env/", {}},
      {"creds", "credentials", {}},
      {"deep/er/creds", "../../credentials", {}},
      {"chain", "env", {}},
      {"inside", "src", {"main.rs"}},
      {"inside-absolute", (root / "src").string(), {"main.rs"}},
      {"deep/er/inside", "../../src/.", {"main.rs"}},
  };
  // Relative targets resolve from the link's own folder; "chain" leads to the link "env", which
  // leads to .env.
  for (const auto& c : cases) fs::create_directory_symlink(c.target, root / c.link);
  auto tree = build_tree(root, root, TREE_DEPTH);
  ASSERT_TRUE(tree.has_value());
  for (const auto& c : cases) {
    const std::vector<TreeNode>* level = &*tree;
    const TreeNode* node = nullptr;
    // The link's path is walked part by part, descending only where children are present.
    for (const auto& part : fs::path(c.link)) {
      node = find(*level, part.string());
      ASSERT_NE(node, nullptr) << c.link;
      if (node->children) level = &*node->children;
    }
    EXPECT_TRUE(node->is_directory) << c.link;
    // Every link to a folder gets a children list, empty when its target is not listed.
    ASSERT_TRUE(node->children.has_value()) << c.link;
    EXPECT_EQ(names(*node->children), c.children) << c.link;
  }
  // The hidden names must appear nowhere in the serialized tree, not just be absent as nodes.
  const std::string text = json_text(serialize_tree(*tree));
  EXPECT_EQ(text.find("OUTSIDE-NAME"), std::string::npos);
  EXPECT_EQ(text.find("DB-PASSWORD-NAME"), std::string::npos);
  EXPECT_EQ(text.find("aws-name"), std::string::npos);
}

TEST(BuildTree, JsonKeyOrders) {
  std::vector<TreeNode> nodes{{"src", "src", true, std::vector<TreeNode>{{"m.rs", "src/m.rs", false, std::nullopt}}}};
  // serialize_tree keeps the order name, path, type, children, while tree_to_value sorts the keys.
  EXPECT_EQ(json_text(serialize_tree(nodes)),
            R"([{"name":"src","path":"src","type":"directory","children":[{"name":"m.rs","path":"src/m.rs","type":"file","children":null}]}])");
  EXPECT_EQ(json_text(tree_to_value(nodes)),
            R"([{"children":[{"children":null,"name":"m.rs","path":"src/m.rs","type":"file"}],"name":"src","path":"src","type":"directory"}])");
}

}  // namespace
}  // namespace zandrel
