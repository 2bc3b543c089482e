/*
 * Tests for the workspace path rules. They check that resolve_beneath refuses texts that climb
 * out, absolute or drive texts, links that leave the project, and NUL bytes, while it accepts
 * missing files. They check is_protected_secret_file against its name and suffix lists, and
 * relative_display_path for paths inside and outside the root. They check that current_root
 * reports a missing project and tests the root again on every call. The last test covers the
 * content hash.
 */
#include "workspace/paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "workspace/beneath.h"
#include "workspace/content_hash.h"
#include "workspace/project_state.h"
#include "workspace/test_support.h"

namespace zandrel {
namespace {
namespace fs = std::filesystem;

using testing::TempDir;

// Each text either climbs above the root with "..", even where it ends back inside as "a/../b"
// does, or is absolute, a drive or a "\\\\server" form. All of them get kPathOutside, the message
// for the text itself, not kPathResolvesOutside.
TEST(ResolveBeneathRule, RefusesTextThatClimbsOrIsAbsolute) {
  TempDir dir;
  for (const char* text : {"../x", "a/../b", "a/b/../../c", "/etc/hosts", "\\x", "C:\\x", "C:x", "c:", "\\\\server\\share\\x",
                           "..", "x/.."}) {
    auto resolved = resolve_beneath(dir.path(), text);
    ASSERT_FALSE(resolved.has_value()) << text;
    EXPECT_EQ(resolved.error(), kPathOutside) << text;
  }
}

// "\\" and "/" both separate parts, and empty and "." parts drop out. The empty text reaches the
// root itself as "", and missing folders are accepted. "ab:c" and "1:2" stay plain names, unlike
// "C:x" and "c:" in the test above.
TEST(ResolveBeneathRule, JoinsComponentsAndAcceptsMissingFiles) {
  TempDir dir;
  fs::create_directories(dir.path() / "src");
  struct Case {
    const char* text;
    const char* reached;
  } cases[] = {
      {"./a//b/./c.txt", "a/b/c.txt"},
      {"a\\b/c.txt", "a/b/c.txt"},
      {"", ""},
      {".", ""},
      {"src/new/deep/file.ts", "src/new/deep/file.ts"},
      {"ab:c", "ab:c"},
      {"1:2", "1:2"},
  };
  for (const auto& c : cases) {
    auto resolved = resolve_beneath(dir.path(), c.text);
    ASSERT_TRUE(resolved.has_value()) << c.text << ": " << resolved.error();
    EXPECT_EQ(resolved->reached, c.reached) << c.text;
  }
}

// "out" and "leak.txt" lead outside, so every text through them is refused, even for a file that
// does not exist. "in" leads inside, and reached then gives the link's target "inner/new.txt", not
// the text.
TEST(ResolveBeneathRule, LinksThatLeaveTheProjectAreRefused) {
  TempDir project, outside;
  fs::create_directories(project.path() / "inner");
  std::ofstream(outside.path() / "file.txt") << "x";
  fs::create_directory_symlink(outside.path(), project.path() / "out");
  fs::create_directory_symlink(project.path() / "inner", project.path() / "in");
  fs::create_symlink(outside.path() / "file.txt", project.path() / "leak.txt");
  for (const char* text : {"out/file.txt", "out/new/file.txt", "out", "leak.txt"}) {
    auto resolved = resolve_beneath(project.path(), text);
    ASSERT_FALSE(resolved.has_value()) << text;
    EXPECT_EQ(resolved.error(), kPathResolvesOutside) << text;
  }
  auto inside = resolve_beneath(project.path(), "in/new.txt");
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(inside->reached, "inner/new.txt");
}

// A NUL byte would end the text at the system, so ".env\0" would name .env. Both texts get
// kInvalidProjectPath, even the one that also climbs with "..".
TEST(ResolveBeneathRule, RefusesNulBytes) {
  TempDir dir;
  std::ofstream(dir.path() / ".env") << "x";
  for (std::string text : {std::string(".env\0", 5), std::string("a\0/../b", 7)}) {
    auto resolved = resolve_beneath(dir.path(), text);
    ASSERT_FALSE(resolved.has_value());
    EXPECT_EQ(resolved.error(), kInvalidProjectPath);
  }
}

// Links whose targets do not exist are still judged by where they point: an absolute target, a
// relative one through "../.." and a folder link all leave. A link loop yields the system's error
// text, and a dangling link to a later file inside is accepted.
TEST(ResolveBeneathRule, DanglingLinksMustPointInside) {
  TempDir project, outside;
  fs::create_directories(project.path() / "sub");
  fs::create_symlink(outside.path() / "new.txt", project.path() / "escape.txt");
  fs::create_symlink("../../" + outside.path().filename().string() + "/x", project.path() / "sub/rel-escape");
  fs::create_directory_symlink(outside.path() / "missing-dir", project.path() / "gone");
  fs::create_symlink("sub/later.txt", project.path() / "inside.txt");
  fs::create_symlink("loop-b", project.path() / "loop-a");
  fs::create_symlink("loop-a", project.path() / "loop-b");
  for (const char* text : {"escape.txt", "sub/rel-escape", "gone/file.txt"}) {
    auto resolved = resolve_beneath(project.path(), text);
    ASSERT_FALSE(resolved.has_value()) << text;
    EXPECT_EQ(resolved.error(), kPathResolvesOutside) << text;
  }
  EXPECT_EQ(resolve_beneath(project.path(), "loop-a").error(), "Too many levels of symbolic links (os error 40)");
  auto inside = resolve_beneath(project.path(), "inside.txt");
  ASSERT_TRUE(inside.has_value()) << inside.error();
  EXPECT_EQ(inside->reached, "sub/later.txt");
}

// Protected texts are caught either by a part (".env", ".env." followed by more, or "credentials"
// anywhere) or by a suffix, after "\\" becomes "/" and the text is lower-cased. Near misses stay
// unprotected: ".envrc", "prod.env" and "id_rsa.pub" match neither rule, and the empty text
// matches none.
TEST(ProtectedSecretFile, BothLists) {
  for (const char* text : {".env", "app/.env.local", "CONFIG/.ENV", ".env/notes.txt", "MyCredentials.json",
                           "aws/credentials", "cert.pem", "server.KEY", "store.p12", "id_rsa", "home/id_ed25519",
                           "x/my_id_rsa", "a\\.env", "keys/x.PFX"}) {
    EXPECT_TRUE(is_protected_secret_file(text)) << text;
  }
  for (const char* text : {".envrc", "prod.env", "env.example", "id_rsa.pub", "keys.txt", "certs/ca.crt", "", "src/main.rs"}) {
    EXPECT_FALSE(is_protected_secret_file(text)) << text;
  }
  // Full Unicode lower-casing: the Kelvin sign lower-cases to "k".
  EXPECT_TRUE(is_protected_secret_file("server.\xE2\x84\xAA" "ey"));
}

// The root is compared component by component, so "/p/rootx/y" counts as outside and is shown
// whole. Bytes that are not valid UTF-8 are replaced through utf8_lossy.
TEST(RelativeDisplayPath, RootAndOutside) {
  EXPECT_EQ(relative_display_path("/p/root", "/p/root"), "");
  EXPECT_EQ(relative_display_path("/p/root", "/p/root/src/main.rs"), "src/main.rs");
  EXPECT_EQ(relative_display_path("/p/root", "/p/other/x"), "/p/other/x");
  EXPECT_EQ(relative_display_path("/p/root", "/p/rootx/y"), "/p/rootx/y");
  EXPECT_EQ(relative_display_path("/p/root", std::string("/p/root/bad\xFF.txt")), "bad\xEF\xBF\xBD.txt");
}

// A state without a root gives kOpenProjectFirst. Once the folder is renamed away, is_folder fails
// and the same state gives kProjectGone, which shows the stored path is tested again on each call.
TEST(CurrentRoot, MessagesAndFreshCheck) {
  ProjectState state;
  EXPECT_EQ(current_root(state).error(), kOpenProjectFirst);
  TempDir dir;
  fs::path moved = dir.path().string() + "-moved";
  **state.root.lock() = dir.path();
  ASSERT_TRUE(current_root(state).has_value());
  fs::rename(dir.path(), moved);
  EXPECT_EQ(current_root(state).error(), kProjectGone);
  fs::rename(moved, dir.path());
}

// The open folder, or a folder above it, moved away and a link put in its place: the link leads
// to another folder, which is not the open project.
TEST(CurrentRoot, ALinkPutInThePlaceOfTheRootOrAFolderAboveIt) {
  TempDir dir;
  // The stored root must already be canonical, or same_path would differ on the first call and
  // that call would fail as well.
  const fs::path base = fs::canonical(dir.path());
  fs::create_directories(base / "up/project");
  fs::create_directories(base / "other/project");
  struct Case {
    const char* replaced;  // moved away, then a link to `other` or `other/project` in its place
    const char* target;
  } cases[] = {{"up/project", "other/project"}, {"up", "other"}};
  for (const auto& c : cases) {
    ProjectState state;
    **state.root.lock() = base / "up/project";
    ASSERT_TRUE(current_root(state).has_value()) << c.replaced;
    // After the rename and the link, the old path still names a folder, so is_folder passes. Only
    // the canonical path now differs from the stored one, and that difference gives kProjectGone.
    fs::rename(base / c.replaced, base / "moved");
    fs::create_directory_symlink(base / c.target, base / c.replaced);
    auto again = current_root(state);
    // value_or("") prints the folder that was wrongly accepted, if any.
    EXPECT_FALSE(again.has_value()) << c.replaced << " opens " << again.value_or("");
    if (!again) {
      EXPECT_EQ(again.error(), kProjectGone) << c.replaced;
    }
    // The link is removed and the folder moved back, so the next case starts from the same layout
    // and can use "moved" again.
    fs::remove(base / c.replaced);
    fs::rename(base / "moved", base / c.replaced);
  }
}

// The digest comes back as 64 lower-case hex digits, and the empty input has a hash too.
TEST(ContentHash, Sha256Hex) {
  EXPECT_EQ(hash_bytes(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash_bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zandrel
