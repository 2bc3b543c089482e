#pragma once
// The task commands' test fixture: a project folder and a data folder in the tests' temporary
// folder, the project opened, and the commands called through the command table.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/managed_states.h"
#include "commands/test_support.h"
#include "workspace/project_state.h"
#include "workspace/test_support.h"

namespace zandrel::testing {

// Runs one of the program's commands through the command table and waits for its answer.
inline Answer call(const StateRegistry& states, std::shared_ptr<AppHandle> app, const std::string& cmd,
                   Json args = Json::object()) {
  return call_through(find_command, states, std::move(app), cmd, std::move(args));
}

class ProjectCommands : public ::testing::Test {
 public:
  void SetUp() override {
    register_managed_states(states);
    project = std::filesystem::canonical(project_dir.path());
    data = data_dir.path();
    app->data_dir = data;
    open(project);
  }
  void open(const std::filesystem::path& root) {
    auto lock = states.get<ProjectState>().root.lock();
    **lock = root;
  }
  Answer call(const std::string& cmd, Json args = Json::object()) { return testing::call(states, app, cmd, args); }
  // Begins a task; its id.
  std::string begin() {
    auto answer = call("task_begin");
    EXPECT_TRUE(answer.ok) << answer.text;
    return Json::parse(answer.text).get<std::string>();
  }
  // The answer of a command that must succeed, or of one that must fail.
  Json ok(const std::string& cmd, Json args = Json::object()) {
    auto answer = call(cmd, args);
    EXPECT_TRUE(answer.ok) << cmd << " " << args.dump() << ": " << answer.text;
    return answer.ok ? Json::parse(answer.text) : Json();
  }
  std::string err(const std::string& cmd, Json args = Json::object()) {
    auto answer = call(cmd, args);
    EXPECT_FALSE(answer.ok) << cmd << " " << args.dump() << ": " << answer.text;
    return answer.text;
  }
  // Another folder of the test, outside the project; removed with the fixture.
  std::filesystem::path other_folder() { return others.emplace_back(std::make_unique<TempDir>())->path(); }

  StateRegistry states;
  std::shared_ptr<TestApp> app = std::make_shared<TestApp>();
  std::filesystem::path project, data;

 private:
  TempDir project_dir, data_dir;
  std::vector<std::unique_ptr<TempDir>> others;
};

}  // namespace zandrel::testing
