/*
 * Tests the settings record: which texts deserialize_settings accepts, the exact bytes
 * serialize_settings writes, how enter_recent_project orders and trims, and how load_settings and
 * save_settings behave on real files. File tests point a testing::TestApp at a TempDir and switch
 * to an unprivileged user where permission bits must apply. The last tests make settings.json a
 * symlink to a file, a FIFO or a device, and check that links are written through while special
 * nodes are neither read nor replaced.
 */
#include "workspace/settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "commands/test_support.h"
#include "workspace/test_support.h"
#include "platform/bounded_child.h"
#include "platform/unprivileged.h"

namespace zandrel {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(DeserializeSettings, AcceptanceRules) {
  using List = std::vector<std::string>;
  struct Case {
    const char* text;
    std::optional<List> expected;
  } cases[] = {
      {R"({"recentProjects": ["A", "B"], "theme": "dark"})", List{"A", "B"}},
      {" \t\r\n{\"recentProjects\":[]} \n", List{}},
      {R"([["A", "B"]])", List{"A", "B"}},
      {R"({"x": {"deep": [1, null]}, "recentProjects": ["A"]})", List{"A"}},
      {R"({"recentProjects": ["\u0041\\"]})", List{"A\\"}},
      {R"({"x": {"recentProjects": 1}, "recentProjects": ["A"]})", List{"A"}},
      {"{}", std::nullopt},
      {R"({"recentProjects": null})", std::nullopt},
      {R"({"recentProjects": ["A", 1]})", std::nullopt},
      {R"({"RecentProjects": ["A"]})", std::nullopt},
      {R"({"recentProjects": ["A"], "recentProjects": ["B"]})", std::nullopt},
      {R"({"recentProjects": ["A"], "x": })", std::nullopt},
      {"[]", std::nullopt},
      {R"([["A"], ["B"]])", std::nullopt},
      {R"({"recentProjects": ["A"]}x)", std::nullopt},
      {"\xEF\xBB\xBF{\"recentProjects\": [\"A\"]}", std::nullopt},
      {R"("A")", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = deserialize_settings(c.text);
    if (c.expected) {
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
      EXPECT_EQ(parsed->recent_projects, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    }
  }
}

TEST(DeserializeSettings, DeepOrTrailingValuesAreInvalid) {
  // deep(3) gives "[[[]]]": depth opening brackets, then as many closing ones.
  auto deep = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Nests the key itself; depth 2 gives {"recentProjects":{"recentProjects":[]}}.
  auto deep_objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"recentProjects\":";
    return text + "[]" + std::string(depth, '}');
  };
  // The explicit lengths keep each embedded NUL, where a plain C string would end. The
  // 25-character object plus a NUL is 26 bytes, and adding "junk" makes 30.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"NUL then junk", std::string("{\"recentProjects\": [\"A\"]}\0junk", 30)},
      {"NUL alone", std::string("{\"recentProjects\": [\"A\"]}\0", 26)},
      {"NUL inside a string", std::string("{\"recentProjects\": [\"A\0\"]}", 26)},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"recentProjects\": [\"A\"]}"},
  };
  // Each depth is placed under another key, inside the list, as the list form's element, and as
  // nested objects; every case must be rejected.
  for (std::size_t depth : {std::size_t{1000}, std::size_t{100000}, std::size_t{1000000}}) {
    std::string n = std::to_string(depth);
    cases.push_back({"other key " + n, "{\"recentProjects\": [\"A\"], \"x\": " + deep(depth) + "}"});
    cases.push_back({"in the list " + n, "{\"recentProjects\": [\"A\", " + deep(depth) + "]}"});
    cases.push_back({"list form " + n, "[" + deep(depth) + "]"});
    cases.push_back({"nested objects " + n, deep_objects(depth)});
  }
  for (const auto& [name, text] : cases) {
    auto parsed = deserialize_settings(text);
    EXPECT_FALSE(parsed.has_value()) << name;
  }
}

TEST(SettingsFile, DeepOrTrailingFileReadsAsEmpty) {
  TempDir data;
  testing::TestApp app;
  app.data_dir = data.path();
  // The same deep payloads, read through load_settings, must come back as an empty list rather
  // than as "A".
  for (std::size_t depth : {std::size_t{1000}, std::size_t{100000}, std::size_t{1000000}}) {
    write_file(data / "settings.json",
               "{\"recentProjects\": [\"A\"], \"x\": " + std::string(depth, '[') + std::string(depth, ']') + "}");
    EXPECT_TRUE(load_settings(app).recent_projects.empty()) << depth;
  }
  write_file(data / "settings.json", std::string("{\"recentProjects\": [\"A\"]}\0junk", 30));
  EXPECT_TRUE(load_settings(app).recent_projects.empty());
}

TEST(SerializeSettings, ExactBytes) {
  EXPECT_EQ(serialize_settings(Settings{{"\\\\?\\C:\\p"}}),
            "{\n  \"recentProjects\": [\n    \"\\\\\\\\?\\\\C:\\\\p\"\n  ]\n}");
  EXPECT_EQ(serialize_settings(Settings{{"/a/\"q\"", "/b\x01"}}),
            "{\n  \"recentProjects\": [\n    \"/a/\\\"q\\\"\",\n    \"/b\\u0001\"\n  ]\n}");
}

TEST(RecentProjects, EnterMovesTrimsAndKeepsOthers) {
  Settings s;
  // Entries p0 to p14; entering "new" makes 16 entries, which are trimmed to new followed by p0
  // through p10.
  for (int i = 0; i < 15; ++i) s.recent_projects.push_back("p" + std::to_string(i));
  enter_recent_project(s, "new");
  ASSERT_EQ(s.recent_projects.size(), MAX_RECENT_PROJECTS);
  EXPECT_EQ(s.recent_projects.front(), "new");
  EXPECT_EQ(s.recent_projects.back(), "p10");
  // Moving p5 takes it out of the middle and puts it first, so the size stays at 12.
  enter_recent_project(s, "p5");
  EXPECT_EQ(s.recent_projects[0], "p5");
  EXPECT_EQ(s.recent_projects[1], "new");
  EXPECT_EQ(s.recent_projects.size(), MAX_RECENT_PROJECTS);
  // Both exact "/x" copies are removed before the new one goes first; the case and trailing-slash
  // variants stay.
  Settings dup{{"/x", "/X", "/x", "/x/"}};
  enter_recent_project(dup, "/x");
  EXPECT_EQ(dup.recent_projects, (std::vector<std::string>{"/x", "/X", "/x/"}));
}

TEST(SettingsFile, LoadAndSave) {
  TempDir data;
  testing::TestApp app;
  EXPECT_TRUE(load_settings(app).recent_projects.empty());  // the folder cannot be resolved
  // save_settings returns settings_path's error text unchanged.
  EXPECT_EQ(save_settings(app, Settings{{"/p"}}).error(), "unknown path");
  // The nested folder does not exist yet, so save_settings must create it.
  app.data_dir = data / "nested/app";
  EXPECT_TRUE(load_settings(app).recent_projects.empty());  // no file
  ASSERT_TRUE(save_settings(app, Settings{{"/p"}}).has_value());
  EXPECT_EQ(testing::read_text(data / "nested/app/settings.json"), "{\n  \"recentProjects\": [\n    \"/p\"\n  ]\n}");
  EXPECT_EQ(load_settings(app).recent_projects, std::vector<std::string>{"/p"});
  // Only settings.json remains: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(data / "nested/app"), fs::directory_iterator()), 1);
  write_file(data / "nested/app/settings.json", "{\"recentProjects\": [\"\xFF\"]}");
  EXPECT_TRUE(load_settings(app).recent_projects.empty());  // not UTF-8
  // Permission bits are enforced only for a non-root user, and the refusals below depend on them.
  testing::as_unprivileged_user({data.path()}, [&] {
    // A folder with only read and search rights refuses new entries, so the save fails.
    // Permissions are restored before asserting, so a failed assertion cannot leave the folder
    // locked.
    fs::permissions(data / "nested/app", fs::perms::owner_read | fs::perms::owner_exec);
    auto saved = save_settings(app, Settings{{"/q"}});
    fs::permissions(data / "nested/app", fs::perms::owner_all);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Permission denied (os error 13)");
    EXPECT_EQ(load_settings(app).recent_projects.size(), 0u);  // the refused save changed nothing
    // A settings file that cannot be read loads as no recent projects.
    ASSERT_TRUE(save_settings(app, Settings{{"/r"}}).has_value());
    // With no permissions the read fails and the load is empty; restoring read access then shows
    // that the file still holds "/r".
    fs::permissions(data / "nested/app/settings.json", fs::perms::none);
    EXPECT_TRUE(load_settings(app).recent_projects.empty());
    fs::permissions(data / "nested/app/settings.json", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(load_settings(app).recent_projects, std::vector<std::string>{"/r"});
  });
}

TEST(SettingsFile, SaveWritesThroughALinkAndRespectsAReadOnlyFile) {
  TempDir data;
  testing::TestApp app;
  app.data_dir = data / "app";
  fs::create_directories(data / "app");
  fs::create_directories(data / "dotfiles");
  write_file(data / "dotfiles/settings.json", "{\"recentProjects\": []}");
  // The relative link target is resolved from the app folder and reaches dotfiles/settings.json.
  fs::create_symlink("../dotfiles/settings.json", data / "app/settings.json");
  // The save follows the link: the link stays in place and its target receives the new bytes.
  ASSERT_TRUE(save_settings(app, Settings{{"/p"}}).has_value());
  EXPECT_TRUE(fs::is_symlink(data / "app/settings.json"));
  EXPECT_EQ(testing::read_text(data / "dotfiles/settings.json"), "{\n  \"recentProjects\": [\n    \"/p\"\n  ]\n}");
  EXPECT_EQ(load_settings(app).recent_projects, std::vector<std::string>{"/p"});

  // A read-only file is not replaced: the save answers the system's error.
  fs::remove(data / "app/settings.json");
  write_file(data / "app/settings.json", "{\"recentProjects\": [\"/old\"]}");
  ::chmod((data / "app/settings.json").c_str(), 0444);
  testing::as_unprivileged_user({data.path()}, [&] {
    auto saved = save_settings(app, Settings{{"/q"}});
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), "Permission denied (os error 13)");
  });
  EXPECT_EQ(testing::read_text(data / "app/settings.json"), "{\"recentProjects\": [\"/old\"]}");
  EXPECT_EQ(fs::status(data / "app/settings.json").permissions(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// settings.json as a link to a named pipe or a device: loading reads nothing and never waits,
// saving is refused with the system's error and leaves the node as it is.
TEST(SettingsFile, ALinkToAPipeOrADeviceIsNeitherReadNorReplaced) {
  TempDir data;
  testing::TestApp app;
  app.data_dir = data / "app";
  fs::create_directories(data / "app");
  // writable_test is false for the system devices, which are only loaded, never saved over.
  struct Target {
    std::string name;
    fs::path path;
    bool writable_test;  // made here, so a save may be tried against it
  };
  std::vector<Target> targets;
  ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0666), 0);
  targets.push_back({"pipe", data / "pipe", true});
  // As root: a character device of our own, a twin of /dev/null that nothing else uses.
  if (::mknod((data / "device").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
    targets.push_back({"device", data / "device", true});
  else
    EXPECT_NE(::geteuid(), 0u);
  targets.push_back({"/dev/zero", "/dev/zero", false});
  targets.push_back({"/dev/null", "/dev/null", false});
  for (const auto& target : targets) {
    fs::remove(data / "app/settings.json");
    fs::create_symlink(target.path, data / "app/settings.json");
    // The load runs through in_bounded_child, and each target must give an empty list.
    testing::in_bounded_child([&] { EXPECT_TRUE(load_settings(app).recent_projects.empty()) << target.name; });
    if (!target.writable_test) continue;
    // lstat is called on the target itself, not the link, so its inode and mode show whether the
    // node was replaced or changed.
    struct stat before{}, after{};
    ASSERT_EQ(::lstat(target.path.c_str(), &before), 0);
    auto saved = save_settings(app, Settings{{"/p"}});
    ASSERT_EQ(::lstat(target.path.c_str(), &after), 0);
    // An unexpected success is turned into the string "saved" so that the mismatch message shows
    // it.
    EXPECT_EQ(saved ? std::string("saved") : saved.error(), "No such device or address (os error 6)") << target.name;
    EXPECT_EQ(after.st_ino, before.st_ino) << target.name << " was replaced";
    EXPECT_EQ(after.st_mode, before.st_mode) << target.name;
    EXPECT_TRUE(fs::is_symlink(data / "app/settings.json")) << target.name;
  }
  // A settings file larger than any the program writes is not read.
  fs::remove(data / "app/settings.json");
  // 32 << 20 bytes of padding is twice the 16 MiB cap, so the valid list inside is never read.
  write_file(data / "app/settings.json", "{\"recentProjects\": [\"/p\"], \"x\": \"" + std::string(32 << 20, 'x') + "\"}");
  EXPECT_TRUE(load_settings(app).recent_projects.empty());
}

}  // namespace
}  // namespace zandrel
