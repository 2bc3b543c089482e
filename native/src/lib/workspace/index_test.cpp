/*
 * Checks extension_key against a table of names, the JSON of an empty folder's index, and the
 * counts, extension keys, configuration paths and instruction flag of a mixed tree with links to
 * outside it.
 */
#include "workspace/index.h"

#include <gtest/gtest.h>

#include "workspace/test_support.h"

namespace zandrel {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(ExtensionKey, Table) {
  struct Case {
    const char* name;
    const char* key;
  } cases[] = {{"Makefile", "other"}, {".gitignore", "other"}, {"main.RS", "rs"}, {"App.TSX", "tsx"},
               {"archive.tar.gz", "gz"}, {"ends.", ""}, {"notes.other", "other"}, {"x.\xFF", "other"},
               {".a.b", "b"}, {"\xC3\x89T\xC3\x89.\xC3\x89", "\xC3\xA9"}};
  for (const auto& c : cases) EXPECT_EQ(extension_key(c.name), c.key) << c.name;
}

TEST(ScanProjectIndex, EmptyFolder) {
  TempDir dir;
  // Even a folder with no files yields every field: zero, an empty object, an empty array and
  // false.
  auto index = scan_project_index(dir.path());
  EXPECT_EQ(json_text(index_to_ordered_json(index)),
            R"({"fileCount":0,"languages":{},"configs":[],"instructionsDetected":false})");
}

// Sixteen files are written but only ten are counted. "json" counts 2, which leaves
// node_modules/x/package.json out. No "txt", "yml" or "local" key appears, so link.txt, the linked
// folder, config/credentials.yml and .env.local are not counted either.
TEST(ScanProjectIndex, CountsConfigsAndInstructions) {
  TempDir dir, outside;
  const fs::path root = dir.path();
  for (const char* f : {"package.json", "web/package.json", "node_modules/x/package.json", "src/main.rs",
                        "src/lib.RS", "Makefile", ".gitignore", "build", "cache", "Build/out.c", ".env",
                        ".env.local", "config/credentials.yml", "docs/ZANDREL.md", "go.mod", "ZANDREL.md"})
    write_file(root / f, "x");
  write_file(outside / "f.txt", "x");
  fs::create_symlink(outside / "f.txt", root / "link.txt");
  fs::create_directory_symlink(outside.path(), root / "linked");
  auto index = scan_project_index(root);
  EXPECT_EQ(index.file_count, 10u);
  EXPECT_EQ(index.languages, (std::map<std::string, std::uint64_t>{
                                 {"c", 1}, {"json", 2}, {"md", 2}, {"mod", 1}, {"other", 2}, {"rs", 2}}));
  std::vector<std::string> configs = index.configs;
  std::sort(configs.begin(), configs.end());
  EXPECT_EQ(configs, (std::vector<std::string>{"go.mod", "package.json", "web/package.json"}));
  EXPECT_TRUE(index.instructions_detected);
  // Json sorts its keys, so "configs" comes before "fileCount", "instructionsDetected" and
  // "languages".
  EXPECT_EQ(index_to_value(index).dump().substr(0, 11), R"({"configs":)");
}

TEST(ScanProjectIndex, InstructionsOnlyAsRegularFileAtRoot) {
  TempDir dir;
  // A folder named ZANDREL.md exists but is not a regular file.
  fs::create_directories(dir / "ZANDREL.md");
  EXPECT_FALSE(scan_project_index(dir.path()).instructions_detected);
  TempDir linked;
  write_file(linked / "real.md", "x");
  fs::create_symlink(linked / "real.md", linked / "ZANDREL.md");
  EXPECT_TRUE(scan_project_index(linked.path()).instructions_detected);  // links followed for this test
}

}  // namespace
}  // namespace zandrel
