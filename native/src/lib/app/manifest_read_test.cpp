// Undo reads a checkpoint's manifest.json only when it is a regular file: a manifest that is a
// link to a named pipe or an endless device fails at once with the system's error.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/test_support.h"
#include "platform/bounded_child.h"
#include "tasks/manifest.h"

namespace zandrel::tasks {
namespace {
namespace fs = std::filesystem;

class ManifestRead : public testing::ProjectCommands {};

TEST_F(ManifestRead, APipeOrADeviceIsNotRead) {
  const fs::path pipe = data / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  struct Target {
    std::string id;
    fs::path path;
  } targets[] = {{"task-1-pipe", pipe}, {"task-2-zero", "/dev/zero"}, {"task-3-null", "/dev/null"}};
  for (const auto& target : targets) {
    fs::create_directories(data / "checkpoints" / target.id);
    fs::create_symlink(target.path, data / "checkpoints" / target.id / kManifestFile);
    testing::in_bounded_child([&] {
      auto answer = call("task_undo_checkpoint", {{"checkpointId", target.id}});
      EXPECT_FALSE(answer.ok) << target.id;
      EXPECT_EQ(answer.text, "No such device or address (os error 6)") << target.id;
    });
  }
}

}  // namespace
}  // namespace zandrel::tasks
