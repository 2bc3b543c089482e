/*
 * Tests open_project end to end with a temporary application-data folder and a temporary project.
 * They cover success through a link, each failure together with which effects remain after it, and
 * a root whose path is not UTF-8. open_root reads the root held in the shared ProjectState through
 * its lock.
 */
#include "workspace/snapshot.h"

#include <gtest/gtest.h>

#include "commands/test_support.h"
#include "platform/unprivileged.h"
#include "workspace/paths.h"
#include "workspace/project_state.h"
#include "workspace/settings.h"
#include "workspace/test_support.h"

namespace zandrel {
namespace {
namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

class OpenProject : public ::testing::Test {
 protected:
  TempDir data, project;
  testing::TestApp app;
  ProjectState state;
  // Settings go to the temporary data folder, so each test starts with no recent projects.
  void SetUp() override { app.data_dir = data.path(); }
  std::optional<fs::path> open_root() { return **state.root.lock(); }
};

TEST_F(OpenProject, SetsRootSavesRecentAndAnswersSnapshot) {
  write_file(project / "src/a.rs", "x");
  fs::create_directory_symlink(project.path(), data / "link");
  auto snapshot = open_project(app, state, data / "link");
  ASSERT_TRUE(snapshot.has_value()) << snapshot.error();
  EXPECT_EQ((*snapshot)["root"], project.path().string());  // the target of the link
  // The dump sorts keys, so "changes" and then "index" lead; the 22 characters are exactly that
  // prefix.
  EXPECT_EQ(snapshot->dump().substr(0, 22), R"({"changes":[],"index":)");
  EXPECT_EQ((*snapshot)["index"]["fileCount"], 1);
  EXPECT_EQ((*snapshot)["tree"][0]["name"], "src");
  EXPECT_EQ(open_root(), project.path());
  EXPECT_EQ(load_settings(app).recent_projects, std::vector<std::string>{project.path().string()});
  auto refreshed = project_snapshot(project.path());
  // A snapshot rebuilt from the canonical root equals the one open_project answered.
  EXPECT_EQ(*refreshed, *snapshot);
}

TEST_F(OpenProject, FailuresAndWhatSurvives) {
  write_file(project / "file.txt", "x");
  EXPECT_EQ(open_project(app, state, project / "missing").error(), "No such file or directory (os error 2)");
  EXPECT_EQ(open_project(app, state, project / "file.txt").error(), kSelectProjectFolder);
  // Both failures happen before the lock, so no root is set and no recent entry is saved.
  EXPECT_FALSE(open_root().has_value());
  EXPECT_TRUE(load_settings(app).recent_projects.empty());

  testing::as_unprivileged_user({data.path()}, [&] {
    // settings.json cannot be written: the error text, yet the folder is open.
    TempDir other;
    // With the owner's write bit gone, settings cannot be saved; permissions are restored before
    // any assertion, so a failed ASSERT leaves the folder usable.
    fs::permissions(data.path(), fs::perms::owner_read | fs::perms::owner_exec);
    auto opened = open_project(app, state, other.path());
    fs::permissions(data.path(), fs::perms::owner_all);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "Permission denied (os error 13)");
    EXPECT_EQ(open_root(), other.path());
  });

  // This TestApp has no data_dir set.
  testing::TestApp no_data;  // application-data folder cannot be resolved
  EXPECT_EQ(open_project(no_data, state, project.path()).error(), "unknown path");
  EXPECT_EQ(open_root(), project.path());  // the root is set all the same
}

TEST_F(OpenProject, RootThatIsNotUnicode) {
  fs::path odd = project / "odd\xFF";
  fs::create_directories(odd);
  EXPECT_EQ(open_project(app, state, odd).error(), kRootNotUnicode);
  // The root keeps the raw bytes, while the recent list holds the lossy text.
  EXPECT_EQ(open_root(), odd);
  EXPECT_EQ(load_settings(app).recent_projects, std::vector<std::string>{project.path().string() + "/odd\xEF\xBF\xBD"});
}

}  // namespace
}  // namespace zandrel
