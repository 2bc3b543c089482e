/*
 * Holds the program's command table and its name lookup. command_table builds, on its first call,
 * one static vector of CommandSpec rows. Each row gives a name, the JSON arguments and supplied
 * values in the order they are bound, whether the body runs on the UI thread or on a spawned task,
 * and the body. find_command indexes that vector once by name length, then compares bytes within a
 * single bucket. dispatch_command in the header hands it to the shared dispatcher.
 */
#include "app/command_table.h"

#include <array>

#include "service/commands.h"
#include "tasks/commands.h"
#include "workspace/commands.h"

namespace zandrel {
namespace {

// Shorthands that keep each table row on one line: an ArgSpec pairs the key read from the
// request's JSON arguments with the kind its value must have, while the Supplied values name
// inputs that do not come from the JSON and RunsOn picks the thread.
constexpr ArgSpec str(std::string_view key) { return {key, ArgKind::String}; }
constexpr ArgSpec opt_str(std::string_view key) { return {key, ArgKind::OptionalString}; }
constexpr ArgSpec boolean(std::string_view key) { return {key, ArgKind::Boolean}; }
constexpr ArgSpec strings(std::string_view key) { return {key, ArgKind::StringArray}; }
constexpr ArgSpec any_json(std::string_view key) { return {key, ArgKind::AnyJson}; }
constexpr ArgSpec channel(std::string_view key) { return {key, ArgKind::Channel}; }
constexpr Supplied app = Supplied::App;
constexpr Supplied project = Supplied::Project;
constexpr Supplied task = Supplied::Task;
constexpr Supplied cancel = Supplied::Cancel;
constexpr RunsOn ui = RunsOn::UiThread;
constexpr RunsOn spawned = RunsOn::Spawned;

}  // namespace

// A function-local static, built once on first use and never changed afterwards, so the pointers
// that find_command keeps into it stay valid for the rest of the run.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      // name                   arguments and supplied values, in binding order                  runs     body
      {"auth_login",            {str("email"), str("password"), boolean("remember")},              spawned, service::auth_login},
      {"auth_restore",          {},                                                                spawned, service::auth_restore},
      {"auth_logout",           {},                                                                ui,      service::auth_logout},
      {"models_list",           {},                                                                spawned, service::models_list},
      {"zandrel_event",         {str("eventType"), str("source")},                                 spawned, service::zandrel_event},
      {"agent_turn",            {any_json("messages"), opt_str("model"), channel("onEvent"), cancel}, spawned, service::agent_turn},
      {"project_open",          {app, project},                                                    ui,      workspace::project_open},
      {"project_open_recent",   {app, project, str("path")},                                       ui,      workspace::project_open_recent},
      {"project_recent",        {app},                                                             ui,      workspace::project_recent},
      {"project_refresh",       {project},                                                         ui,      workspace::project_refresh},
      {"project_tree",          {project},                                                         ui,      workspace::project_tree},
      {"project_index",         {project},                                                         ui,      workspace::project_index},
      {"project_read",          {project, str("path")},                                            ui,      workspace::project_read},
      {"project_read_files",    {project, strings("paths")},                                       ui,      workspace::project_read_files},
      {"project_search",        {project, str("query")},                                           ui,      workspace::project_search},
      {"project_write",         {app, project, task, str("path"), str("content"), opt_str("expectedHash")}, ui, tasks::project_write},
      {"project_create",        {app, project, task, str("path"), str("content")},                 ui,      tasks::project_create},
      {"project_apply",         {app, project, task, str("path"), str("search"), str("replacement"), opt_str("expectedHash")}, ui, tasks::project_apply},
      {"project_delete",        {app, project, task, str("path"), opt_str("expectedHash")},        ui,      tasks::project_delete},
      {"task_begin",            {app, project, task, cancel},                                      ui,      tasks::task_begin},
      {"task_cancel",           {cancel},                                                          ui,      tasks::task_cancel},
      {"task_changes",          {task},                                                            ui,      tasks::task_changes},
      {"task_accept_file",      {task, str("path")},                                               ui,      tasks::task_accept_file},
      {"task_reject_file",      {app, task, str("path")},                                          ui,      tasks::task_reject_file},
      {"task_accept_all",       {task},                                                            ui,      tasks::task_accept_all},
      {"task_reject_all",       {task},                                                            ui,      tasks::task_reject_all},
      {"task_undo_checkpoint",  {app, project, str("checkpointId")},                               ui,      tasks::task_undo_checkpoint},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  // The table's names run from 10 bytes (auth_login) to 20 (task_undo_checkpoint), so 33 buckets,
  // indexed 0 to 32, cover every entry with room to spare.
  constexpr std::size_t kLongest = 32;
  // Built once from the table: bucket n holds, in table order, the entries whose names have n
  // bytes; task_changes and project_read, for example, both land in bucket 12.
  static const auto by_length = [] {
    std::array<std::vector<const CommandSpec*>, kLongest + 1> buckets;
    for (const auto& spec : command_table()) buckets[spec.name.size()].push_back(&spec);
    return buckets;
  }();
  // A longer name cannot match and would index past the last bucket, so it is refused first; a
  // 40-byte name returns nullptr here.
  if (name.size() > kLongest) return nullptr;
  // The comparison covers every byte, case and embedded NULs included: "task_changes" plus a NUL
  // has 13 bytes, lands in bucket 13 and matches nothing, and an empty name finds bucket 0 empty.
  for (const CommandSpec* spec : by_length[name.size()])
    if (spec->name == name) return spec;
  return nullptr;
}

}  // namespace zandrel
