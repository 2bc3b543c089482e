#pragma once
// A reference model of review and undo, for the randomized test and its soak run. A sequence of
// steps builds a project folder, begins a task, mixes the task's edits (through the command table,
// under any spelling of a path: plain, "./x", "sub/../x", a link to a file, a link to a folder)
// with the user's own changes, and ends in reviews: rejecting files, rejecting all, undoing in the
// same process or in a new one that knows only the checkpoint on disk.
//
// The model keeps, for every place the task touched (the path its key reached, every link
// resolved), what stood there before and what the task did there: wrote or created the file,
// deleted it, or removed the link that the key named. After each review it checks that
//   (a) nothing the task never wrote has changed;
//   (b) every place the task wrote is back to what stood there before, unless its restore refused;
//   (c) a refusal names the path and leaves the place as it was;
//   (d) the answer is success only when every place the review covers was restored.
// A place that its path now reaches another way (a link put on the way) may be restored there
// only when what stands there is the file the task last wrote; otherwise the review must refuse.
// Paths are resolved here with lstat and readlink, independently of the program's own resolution.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/command_table.h"
#include "app/managed_states.h"
#include "commands/test_support.h"
#include "platform/test_support.h"
#include "workspace/content_hash.h"
#include "workspace/project_state.h"

namespace zandrel::testing::review_model {
namespace fs = std::filesystem;

// ---- The project folder as the user sees it: every entry, links not followed.

struct Node {
  enum Kind { File, Folder, Link } kind = File;
  std::string bytes;   // a file's content
  unsigned mode = 0;   // a file's permission bits
  std::string target;  // a link's text
  std::pair<std::uint64_t, std::uint64_t> id{};  // device and inode
};
using Tree = std::map<std::string, Node>;  // project-relative path, "/" separators
using State = std::optional<Node>;         // nothing, or what stands at a path

inline bool same(const State& a, const State& b) {
  if (!a || !b) return !a && !b;
  if (a->kind != b->kind) return false;
  if (a->kind == Node::File) return a->bytes == b->bytes && a->mode == b->mode;
  if (a->kind == Node::Link) return a->target == b->target;
  return true;
}

inline State at(const Tree& tree, const std::string& path) {
  auto it = tree.find(path);
  if (it == tree.end()) return std::nullopt;
  return it->second;
}

inline void add_entries(const fs::path& root, const std::string& rel, Tree& out) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(rel.empty() ? root : root / rel, ec)) {
    const std::string path = (rel.empty() ? "" : rel + "/") + entry.path().filename().string();
    struct stat st{};
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    Node node;
    node.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    if (S_ISLNK(st.st_mode)) {
      node.kind = Node::Link;
      node.target = fs::read_symlink(entry.path(), ec).string();
    } else if (S_ISDIR(st.st_mode)) {
      node.kind = Node::Folder;
      add_entries(root, path, out);
    } else {
      node.mode = st.st_mode & 07777;
      node.bytes = read_text(entry.path());
    }
    out[path] = std::move(node);
  }
}

inline Tree snapshot(const fs::path& root) {
  Tree out;
  add_entries(root, "", out);
  return out;
}

inline std::string shown(std::string_view text, std::size_t limit = 24) {
  std::string out = "\"";
  for (char c : text.substr(0, limit)) {
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  if (text.size() > limit) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out + "\"";
}

inline std::string mode_text(unsigned mode) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04o", mode);
  return buffer;
}

inline std::string describe(const State& state) {
  if (!state) return "nothing";
  switch (state->kind) {
    case Node::Folder: return "a folder";
    case Node::Link: return "a link to " + shown(state->target);
    default: return "file " + shown(state->bytes) + " " + mode_text(state->mode);
  }
}

inline std::vector<std::string> components(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i)
    if (i == text.size() || text[i] == '/') {
      std::string_view part = text.substr(start, i - start);
      if (!part.empty() && part != ".") out.emplace_back(part);
      start = i + 1;
    }
  return out;
}

inline std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : "/") + name;
  return out;
}

// The path that `text` reaches beneath `root` now, every link on the way followed, and the last
// one too when `follow_last`; ".." goes up from where the walk stands. A missing name, and every
// name below it or below a file, is kept as written. Nothing when the path leaves the root or
// loops.
inline std::optional<std::string> reach(const fs::path& root, std::string_view text, bool follow_last = true) {
  std::vector<std::string> pending = components(text);
  std::reverse(pending.begin(), pending.end());
  std::vector<std::string> done;
  bool stuck = false;
  int hops = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name == "..") {
      if (done.empty()) return std::nullopt;
      done.pop_back();
      continue;
    }
    if (stuck) {
      done.push_back(std::move(name));
      continue;
    }
    fs::path full = root;
    for (const auto& part : done) full /= part;
    full /= name;
    struct stat st{};
    if (::lstat(full.c_str(), &st) != 0) {
      stuck = true;
      done.push_back(std::move(name));
      continue;
    }
    const bool last = pending.empty();
    if (S_ISLNK(st.st_mode) && (!last || follow_last)) {
      if (++hops > 40) return std::nullopt;
      std::error_code ec;
      std::string target = fs::read_symlink(full, ec).string();
      if (ec || target.empty()) return std::nullopt;
      if (target.front() == '/') {
        const std::string top = root.string();
        if (target != top && !target.starts_with(top + "/")) return std::nullopt;
        target = target.substr(std::min(target.size(), top.size() + 1));
        done.clear();
      }
      auto parts = components(target);
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
      continue;
    }
    if (!last && !S_ISDIR(st.st_mode)) stuck = true;
    done.push_back(std::move(name));
  }
  return joined(done);
}

inline std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

inline bool is_prefix_folder(const std::string& folder, const std::string& path) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Every folder on the way to `path` is a folder or missing: nothing else stands in the way.
inline bool open_way(const Tree& tree, const std::string& path) {
  for (std::string up = parent_of(path); !up.empty(); up = parent_of(up))
    if (auto node = at(tree, up); node && node->kind != Node::Folder) return false;
  return true;
}

// ---- Steps

struct Step {
  enum Kind {
    MakeFile, MakeLink, MakeFolder,  // the user makes an entry (before the task: the project as found)
    Begin,                           // the task begins
    Write, Create, Apply, Delete,    // the task's edits through `path`
    Edit, SaveByRename, Remove, Retarget, MoveFolder,  // the user's changes
    RejectFile, RejectAll, UndoHere, UndoFresh,        // reviews
  } kind;
  std::string path = {};  // the task's key; the entry that the user changes
  std::string text = {};  // content, a link's target, a folder's new name
  unsigned mode = 0644;
  bool flag = false;  // Write/Create: the disk is full; MoveFolder: a link is left; SaveByRename: mode kept
};

inline std::string describe(const Step& s) {
  const std::string key = shown(s.path, 80);
  switch (s.kind) {
    case Step::MakeFile: return "user makes file " + s.path + " " + shown(s.text) + " " + mode_text(s.mode);
    case Step::MakeLink: return "user makes link " + s.path + " -> " + s.text;
    case Step::MakeFolder: return "user puts a folder at " + s.path + " (a file there is removed)";
    case Step::Begin: return "the task begins";
    case Step::Write: return "task writes " + key + " " + shown(s.text) + (s.flag ? " while the disk is full" : "");
    case Step::Create: return "task creates " + key + " " + shown(s.text) + (s.flag ? " while the disk is full" : "");
    case Step::Apply: return "task patches " + key + " to " + shown(s.text);
    case Step::Delete: return "task deletes " + key;
    case Step::Edit: return "user edits " + s.path + " in place to " + shown(s.text);
    case Step::SaveByRename:
      return "user saves " + s.path + " by rename as " + shown(s.text) + (s.flag ? " (mode kept)" : " (new file's mode)");
    case Step::Remove: return "user removes " + s.path;
    case Step::Retarget: return "user points link " + s.path + " to " + s.text;
    case Step::MoveFolder: return "user moves folder " + s.path + " to " + s.text + (s.flag ? " and leaves a link " + s.path + " -> " + s.text : "");
    case Step::RejectFile: return "reject " + key;
    case Step::RejectAll: return "reject all";
    case Step::UndoHere: return "undo the checkpoint";
    case Step::UndoFresh: return "undo the checkpoint in a new process";
  }
  return "?";
}

inline std::string describe(const std::vector<Step>& steps) {
  std::string out;
  for (std::size_t i = 0; i < steps.size(); ++i) out += "  " + std::to_string(i + 1) + ". " + describe(steps[i]) + "\n";
  return out;
}

// ---- Where the runs happen

struct Env {
  fs::path base;        // project folders are made here
  fs::path data;        // the application-data folder
  bool volume = false;  // `base` is a small file system of its own: the full-disk step can run
};

// Mounts a 4 MiB file system at `dir` in a mount namespace of this process alone (and a user
// namespace of its own when the process may not mount), so that a write can find the disk full.
// False when the system allows neither. Call it in a process of one thread, such as a child.
inline bool mount_small_volume(const fs::path& dir) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    auto put = [](const char* file, const std::string& text) {
      int fd = ::open(file, O_WRONLY | O_CLOEXEC);
      if (fd < 0) return false;
      bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      ::close(fd);
      return written;
    };
    put("/proc/self/setgroups", "deny");
    if (!put("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !put("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return false;
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4m,mode=0700") == 0;
}

// ---- One run of a sequence

class Run {
 public:
  explicit Run(const Env& env) : env_(env) {
    std::string pattern = (env.base / "project-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = fs::canonical(pattern);
    register_managed_states(states_);
    app_->data_dir = env.data;
    open(states_);
  }
  ~Run() {
    std::error_code ec;
    fs::remove(env_.base / "filler", ec);
    fs::remove_all(root_, ec);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Runs the step; false when it does not apply now (and nothing was done).
  bool apply(const Step& s) {
    number_ = applied_ + 1;
    last_ = describe(s);
    const bool applied = run(s);
    if (applied) ++applied_;
    return applied;
  }

  std::vector<std::string> failures;

 private:
  bool run(const Step& s) {
    switch (s.kind) {
      case Step::MakeFile:
      case Step::MakeLink:
      case Step::MakeFolder:
      case Step::Edit:
      case Step::SaveByRename:
      case Step::Remove:
      case Step::Retarget:
      case Step::MoveFolder: return user_change(s);
      case Step::Begin: {
        if (begun_) return false;
        auto answer = call(states_, "task_begin");
        if (!answer.ok) fail("task_begin failed: " + answer.text);
        else id_ = Json::parse(answer.text).get<std::string>();
        begun_ = true;
        return true;
      }
      case Step::Write:
      case Step::Create:
      case Step::Apply:
      case Step::Delete: return task_edit(s);
      default: return review(s);
    }
  }

 public:
  // What the generator looks at.
  const fs::path& root() const { return root_; }
  const Env& env() const { return env_; }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& [key, places] : keys_) out.push_back(key);
    return out;
  }
  std::vector<std::string> file_places() const {
    std::vector<std::string> out;
    for (const auto& [place, record] : files_) out.push_back(place);
    return out;
  }
  bool is_place(const std::string& path) const { return files_.contains(path) || links_.contains(path); }

 private:
  // A file place: what stood there before the task and what the task did there.
  struct FilePlace {
    std::vector<State> befores;      // what counts as restored (the first touch; the first write when it differs)
    std::set<std::string> keys;      // the keys that reached it at their first touch
    std::set<std::string> writers;   // the keys through which the task wrote, created or deleted it
    bool written_by_rejected = false;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> last_written;  // none after a deletion
  };
  // A link that a key named at its first touch; `removers` deleted it.
  struct LinkPlace {
    std::string target;
    std::set<std::string> keys, removers;
  };
  struct KeyPlaces {
    std::string place;
    std::optional<std::string> link;
  };

  void fail(const std::string& what) {
    failures.push_back("after step " + std::to_string(number_) + " (" + last_ + "): " + what);
  }

  void open(StateRegistry& states) {
    auto lock = states.get<ProjectState>().root.lock();
    **lock = root_;
  }
  Answer call(StateRegistry& states, const std::string& cmd, Json args = Json::object()) {
    return call_through(find_command, states, app_, cmd, std::move(args));
  }
  std::set<std::string> listed_keys() {
    std::set<std::string> out;
    auto answer = call(states_, "task_changes");
    if (!answer.ok) {
      fail("task_changes failed: " + answer.text);
      return out;
    }
    for (const auto& change : Json::parse(answer.text)) out.insert(change["path"].get<std::string>());
    return out;
  }

  // Whether `key` is still an entry of the active task. The change list leaves out an entry whose
  // file did not exist before and cannot be read now (a folder stands there), so an entry kept
  // after a refusal is asked for by accepting it, which changes nothing.
  bool still_a_key(const std::string& key) {
    auto answer = call(states_, "task_accept_file", {{"path", key}});
    return answer.ok;
  }

  fs::path full(const std::string& path) const { return path.empty() ? root_ : root_ / path; }

  // Leaves less room on the small file system than a big write needs, or gives it back.
  void fill_volume() {
    int fd = ::open((env_.base / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string chunk(1 << 16, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {
    }
    struct stat st{};
    if (::fstat(fd, &st) == 0) (void)!::ftruncate(fd, std::max<off_t>(0, st.st_size - 8192));
    ::close(fd);
  }
  void empty_volume() {
    std::error_code ec;
    fs::remove(env_.base / "filler", ec);
  }

  // Only `allowed` paths, and new folders on the way to them, differ between the two trees.
  void check_only(const Tree& before, const Tree& after, const std::set<std::string>& allowed, const std::string& tag) {
    std::set<std::string> paths;
    for (const auto& [path, node] : before) paths.insert(path);
    for (const auto& [path, node] : after) paths.insert(path);
    for (const auto& path : paths) {
      if (allowed.contains(path)) continue;
      State was = at(before, path), now = at(after, path);
      if (same(was, now)) continue;
      if (!was && now->kind == Node::Folder &&
          std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) { return is_prefix_folder(path, a); }))
        continue;
      fail(tag + " " + path + " changed though the task never wrote it: it was " + describe(was) + ", now " +
           describe(now));
    }
  }

  bool user_change(const Step& s) {
    if (finished_) return false;
    const Tree tree = snapshot(root_);
    const State here = at(tree, s.path);
    const fs::path p = full(s.path);
    std::error_code ec;
    switch (s.kind) {
      case Step::MakeFile: {
        if (here || links_.contains(s.path) || !open_way(tree, s.path)) return false;
        fs::create_directories(p.parent_path(), ec);
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        (void)!::write(fd, s.text.data(), s.text.size());
        ::fchmod(fd, s.mode);
        ::close(fd);
        return true;
      }
      case Step::MakeLink:
        if (here || is_place(s.path) || !open_way(tree, s.path)) return false;
        fs::create_directories(p.parent_path(), ec);
        fs::create_symlink(s.text, p, ec);
        return !ec;
      case Step::MakeFolder:
        if ((here && here->kind != Node::File) || links_.contains(s.path) || !open_way(tree, s.path)) return false;
        if (here) fs::remove(p, ec);
        fs::create_directories(p, ec);
        return !ec;
      case Step::Edit: {
        if (!here || here->kind != Node::File) return false;
        int fd = ::open(p.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) return false;
        (void)!::write(fd, s.text.data(), s.text.size());
        ::close(fd);
        return true;
      }
      case Step::SaveByRename: {
        if (!here || here->kind != Node::File) return false;
        const fs::path temp = p.string() + ".saving~";
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        (void)!::write(fd, s.text.data(), s.text.size());
        if (s.flag) ::fchmod(fd, here->mode);
        ::close(fd);
        fs::rename(temp, p, ec);
        return !ec;
      }
      case Step::Remove:
        if (!here || here->kind == Node::Folder) return false;
        return fs::remove(p, ec);
      case Step::Retarget:
        if (!here || here->kind != Node::Link || here->target == s.text) return false;
        fs::remove(p, ec);
        fs::create_symlink(s.text, p, ec);
        return !ec;
      case Step::MoveFolder: {
        const fs::path to = p.parent_path() / s.text;
        const std::string to_rel = (parent_of(s.path).empty() ? "" : parent_of(s.path) + "/") + s.text;
        if (!here || here->kind != Node::Folder || at(tree, to_rel) || is_place(s.path) || is_place(to_rel))
          return false;
        fs::rename(p, to, ec);
        if (ec) return false;
        if (s.flag) fs::create_symlink(s.text, p, ec);
        return true;
      }
      default: return false;
    }
  }

  bool task_edit(const Step& s) {
    if (!begun_ || ended_ || finished_) return false;
    const auto place = reach(root_, s.path, true);
    const auto entry = reach(root_, s.path, false);
    if (!place || !entry || place->empty()) return false;
    const Tree before = snapshot(root_);
    const State own = at(before, *entry);
    std::optional<std::string> link;
    if (own && own->kind == Node::Link) link = *entry;
    const State target = at(before, *place);
    if (!open_way(before, *place) || (target && target->kind != Node::File)) return false;
    if (auto known = keys_.find(s.path); known != keys_.end()) {
      // A key that now leads elsewhere than at its first touch is not used again.
      if (known->second.place != *place || known->second.link != link) return false;
    } else if (links_.contains(*place) || (link && files_.contains(*link))) {
      return false;
    } else if (target && std::any_of(files_.begin(), files_.end(), [&](const auto& f) {
                 return f.first != *place && f.second.last_written == target->id;
               })) {
      // The file that the task wrote at another place, moved here with its folder: two places
      // would then lead to one file.
      return false;
    }
    const bool is_file = target.has_value();
    const bool full_disk = s.flag && (s.kind == Step::Write || s.kind == Step::Create);
    if (full_disk && !env_.volume) return false;
    Json args = {{"path", s.path}};
    std::string cmd;
    switch (s.kind) {
      case Step::Write:
        cmd = "project_write";
        args["content"] = s.text;
        break;
      case Step::Create:
        if (is_file) return false;
        cmd = "project_create";
        args["content"] = s.text;
        break;
      case Step::Apply:
        if (!is_file || target->bytes.empty()) return false;
        cmd = "project_apply";
        args["search"] = target->bytes;
        args["replacement"] = s.text;
        break;
      default:
        if (!is_file && !link) return false;
        cmd = "project_delete";
    }
    if (is_file && s.kind != Step::Create) args["expectedHash"] = hash_bytes(target->bytes);

    if (full_disk) fill_volume();
    const Answer answer = call(states_, cmd, args);
    if (full_disk) empty_volume();
    const Tree after = snapshot(root_);

    std::set<std::string> allowed{*place};
    if (link && s.kind == Step::Delete) allowed.insert(*link);
    check_only(before, after, allowed, "(a) the edit:");
    const auto names = components(s.path);
    const bool climbs = std::find(names.begin(), names.end(), std::string("..")) != names.end();
    if (!answer.ok && !full_disk && !climbs) fail("the task's edit failed: " + answer.text);

    const bool place_changed = !same(target, at(after, *place));
    const bool link_gone = link && s.kind == Step::Delete && !at(after, *link);
    if (!answer.ok && !place_changed && !link_gone) return true;  // nothing done, nothing recorded

    if (!keys_.contains(s.path)) {
      keys_[s.path] = {*place, link};
      auto [file_place, fresh] = files_.try_emplace(*place);
      if (fresh) file_place->second.befores.push_back(target);
      file_place->second.keys.insert(s.path);
      if (link) {
        auto [link_place, fresh_link] = links_.try_emplace(*link);
        if (fresh_link) link_place->second.target = own->target;
        link_place->second.keys.insert(s.path);
      }
    }
    if (link && s.kind == Step::Delete) {
      if (link_gone) links_[*link].removers.insert(s.path);
    } else if (answer.ok || place_changed) {
      FilePlace& record = files_[*place];
      if (record.writers.empty() && !record.written_by_rejected &&
          std::none_of(record.befores.begin(), record.befores.end(), [&](const State& b) { return same(b, target); }))
        record.befores.push_back(target);
      record.writers.insert(s.path);
      const State now = at(after, *place);
      if (now && now->kind == Node::File) record.last_written = now->id;
      else record.last_written.reset();
    }
    return true;
  }

  // One place that a review covers.
  struct Covered {
    std::string place;
    bool link = false;  // a link entry that the task removed
    bool must = false;  // the task's own change under a reviewed key; else it may be restored or left
    std::optional<std::string> now;  // where the place's path leads now
    bool restore_there = true;       // it may be restored where its path leads now
    std::vector<State> befores;
    std::set<std::string> keys;
  };

  bool restored(const Covered& c, const State& state) const {
    return std::any_of(c.befores.begin(), c.befores.end(), [&](const State& b) { return same(b, state); });
  }

  std::vector<Covered> covered_by(const std::set<std::string>& reviewed, const Tree& tree) {
    auto meets = [&](const std::set<std::string>& keys) {
      return std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return reviewed.contains(k); });
    };
    std::vector<Covered> out;
    for (const auto& [place, record] : files_) {
      const bool must = meets(record.writers);
      if (!must && !(meets(record.keys) && (!record.writers.empty() || record.written_by_rejected))) continue;
      Covered c{place, false, must, reach(root_, place, true), true, record.befores, record.keys};
      if (c.now != place) {
        // Reached another way: only the file that the task last wrote may be restored there (or a
        // place that is already as it was, or nothing where the task deleted a file).
        const State there = c.now ? at(tree, *c.now) : std::nullopt;
        c.restore_there = c.now && ((there && there->kind == Node::File && record.last_written == there->id) ||
                                    restored(c, there) || (!there && !record.last_written));
      }
      out.push_back(std::move(c));
    }
    for (const auto& [place, record] : links_) {
      const bool must = meets(record.removers);
      if (!must && !(meets(record.keys) && !record.removers.empty())) continue;
      Node link;
      link.kind = Node::Link;
      link.target = record.target;
      Covered c{place, true, must, reach(root_, place, false), true, {State(link)}, record.keys};
      if (c.now != place) c.restore_there = c.now && !at(tree, *c.now);
      out.push_back(std::move(c));
    }
    // Two places whose paths lead to one entry now: either one's restore may be the last, so any
    // of their earlier states, or the entry as it is, will do.
    for (auto& c : out)
      for (const auto& other : out)
        if (&c != &other && c.now && c.now == other.now) {
          c.must = false;
          c.restore_there = true;
          c.befores.insert(c.befores.end(), other.befores.begin(), other.befores.end());
        }
    return out;
  }

  bool review(const Step& s) {
    if (!begun_ || finished_) return false;
    std::set<std::string> reviewed;
    if (s.kind == Step::RejectFile) {
      if (ended_ || !keys_.contains(s.path)) return false;
      reviewed.insert(s.path);
    } else {
      if (s.kind == Step::RejectAll && ended_) return false;
      for (const auto& [key, places] : keys_) reviewed.insert(key);
    }
    const Tree before = snapshot(root_);
    const std::vector<Covered> covered = covered_by(reviewed, before);

    Answer answer;
    switch (s.kind) {
      case Step::RejectFile: answer = call(states_, "task_reject_file", {{"path", s.path}}); break;
      case Step::RejectAll: answer = call(states_, "task_reject_all"); break;
      case Step::UndoHere: answer = call(states_, "task_undo_checkpoint", {{"checkpointId", id_}}); break;
      default: {
        StateRegistry fresh;  // a new process: nothing but the checkpoint on disk
        register_managed_states(fresh);
        open(fresh);
        answer = call(fresh, "task_undo_checkpoint", {{"checkpointId", id_}});
      }
    }
    const Tree after = snapshot(root_);
    const std::string said = answer.ok ? "the answer was success" : "the answer was " + shown(answer.text, 200);

    std::set<std::string> excluded;
    std::vector<const Covered*> left;  // not restored
    for (const auto& c : covered) {
      if (c.now) excluded.insert(*c.now);
      const State was = c.now ? at(before, *c.now) : std::nullopt;
      const State now = c.now ? at(after, *c.now) : std::nullopt;
      // A folder where the task created a file may come back as the folder of another place that
      // the review restores beneath it (a file the task deleted there, brought back with its folders).
      const bool holds_restored = now && now->kind == Node::Folder &&
                                  std::any_of(covered.begin(), covered.end(), [&](const Covered& other) {
                                    return other.now && other.now->starts_with(*c.now + "/");
                                  });
      const bool back = c.now && (restored(c, now) || holds_restored);
      const bool untouched = same(was, now);
      const std::string where = c.now == c.place ? c.place : c.place + " (now reached as " + c.now.value_or("nothing") + ")";
      if (!back) left.push_back(&c);
      if (!c.restore_there) {
        if (!untouched)
          fail("(c) " + where + " leads to a file the task did not write last, yet it changed: it was " +
               describe(was) + ", now " + describe(now));
        if (answer.ok && c.must && !restored(c, was))
          fail("(d) " + said + ", but " + where + " leads to a file the task did not write last, which had to be refused");
      } else if (answer.ok) {
        if (c.must && !back)
          fail("(b) " + said + ", but " + where + " holds " + describe(now) + " instead of " + describe(c.befores.front()));
        else if (!back && !untouched)
          fail("(b) " + where + " changed to " + describe(now) + ", which is not what stood there before the task");
      } else if (!back && !untouched) {
        fail("(c) " + said + ", but " + where + " changed from " + describe(was) + " to " + describe(now) +
             " instead of being restored or left");
      }
    }
    check_only(before, after, excluded, "(a)");

    // A failure of the system while restoring (a folder where a file is to be removed or
    // written) answers the system's own text, "... (os error N)"; every other refusal names a
    // path that it left.
    const bool system_text = !answer.ok && answer.text.ends_with(")") &&
                             answer.text.find(" (os error ") != std::string::npos;
    if (!answer.ok && !system_text) {
      // The refusal names a path of the review: reject all stops at the first refusal, whose
      // place may already be as it was when two keys lead there now.
      std::vector<const Covered*> named;
      for (const auto& c : covered) named.push_back(&c);
      bool names = false;
      for (const Covered* c : named) {
        std::set<std::string> texts = c->keys;
        texts.insert(c->place);
        if (c->now) texts.insert(*c->now);
        for (const auto& text : texts)
          if (!text.empty() && answer.text.find(text) != std::string::npos) names = true;
      }
      if (!names) {
        std::string paths;
        for (const Covered* c : named) paths += " " + c->place;
        fail("(c) " + said + ", which names none of the paths it reviewed:" + (paths.empty() ? " (none)" : paths));
      }
    }

    switch (s.kind) {
      case Step::RejectFile:
        if (answer.ok) {
          forget(s.path);
          if (listed_keys().contains(s.path)) fail("the rejected key is still in the change list");
        } else if (!still_a_key(s.path)) {
          fail("the refused key is no longer an entry of the task");
        }
        break;
      case Step::RejectAll:
        if (answer.ok) {
          ended_ = true;
          if (!listed_keys().empty()) fail("the task still lists changes after rejecting all");
        } else {
          // The task stays active with every entry.
          for (const auto& [key, places] : keys_)
            if (!still_a_key(key)) fail("after a refused reject all, " + key + " is no longer an entry of the task");
        }
        break;
      default: finished_ = true;
    }
    return true;
  }

  void forget(const std::string& key) {
    keys_.erase(key);
    for (auto it = files_.begin(); it != files_.end();) {
      it->second.keys.erase(key);
      if (it->second.writers.erase(key)) it->second.written_by_rejected = true;
      it = it->second.keys.empty() ? files_.erase(it) : std::next(it);
    }
    for (auto it = links_.begin(); it != links_.end();) {
      it->second.keys.erase(key);
      it->second.removers.erase(key);
      it = it->second.keys.empty() ? links_.erase(it) : std::next(it);
    }
  }

  const Env& env_;
  fs::path root_;
  StateRegistry states_;
  std::shared_ptr<TestApp> app_ = std::make_shared<TestApp>();
  std::string id_;
  bool begun_ = false, ended_ = false, finished_ = false;
  int number_ = 0, applied_ = 0;
  std::string last_;
  std::map<std::string, KeyPlaces> keys_;
  std::map<std::string, FilePlace> files_;
  std::map<std::string, LinkPlace> links_;
};

// ---- Sequences from a seed

struct Outcome {
  std::vector<Step> steps;  // the steps that applied
  std::vector<std::string> failures;
};

class Generator {
 public:
  Generator(Run& run, std::uint64_t seed) : run_(run), rng_(seed) {}

  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  template <class T>
  T pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }

  // The project as the task finds it.
  std::vector<Step> project() {
    std::vector<Step> out;
    auto file = [&](double p, const char* path, const char* text, unsigned mode = 0644) {
      if (chance(p)) out.push_back({Step::MakeFile, path, text, mode});
    };
    auto link = [&](double p, const char* path, const char* target) {
      if (chance(p)) out.push_back({Step::MakeLink, path, target});
    };
    file(0.8, "a.txt", "A\n");
    file(0.6, "b.txt", "B\n");
    file(0.4, "run.sh", "#!/bin/sh\necho run\n", 0755);
    file(0.2, "priv.txt", "private\n", 0600);
    file(0.6, "sub/c.txt", "C\n");
    file(0.6, "d/f.txt", "F\n");
    file(0.6, "v1/x.txt", "X1\n");
    file(0.5, "v2/x.txt", "X2\n");
    file(0.3, "v2/new.txt", "user's new\n");
    link(0.5, "lnk", "a.txt");
    link(0.2, "ln2", "b.txt");
    link(0.5, "cur", "v1");
    link(0.3, "dlink", "sub");
    link(0.3, "dang", "missing.txt");
    return out;
  }

  std::vector<std::string> entries(Node::Kind kind, bool top_only = false) {
    std::vector<std::string> out;
    for (const auto& [path, node] : snapshot(run_.root()))
      if (node.kind == kind && (!top_only || path.find('/') == std::string::npos)) out.push_back(path);
    return out;
  }

  std::string content(const char* who) { return std::string(who) + std::to_string(++counter_) + "\n"; }

  std::string key() {
    auto keys = run_.keys();
    if (!keys.empty() && chance(0.3)) return pick(keys);
    std::vector<std::string> files = entries(Node::File);
    for (const char* fresh : {"n.txt", "sub/n.txt", "d/g.txt", "v1/new.txt", "v2/new.txt", "missing.txt", "e/f.txt"})
      files.push_back(fresh);
    const std::string path = pick(files);
    const double r = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (r < 0.12) return "./" + path;
    if (r < 0.18) return "sub/../" + path;
    const std::vector<std::string> links = entries(Node::Link, true);
    if (r < 0.5 && !links.empty()) {
      const std::string& link = pick(links);
      auto reached = reach(run_.root(), link);
      const Tree tree = snapshot(run_.root());
      if (reached) {
        if (auto node = at(tree, *reached); node && node->kind == Node::Folder) {
          std::vector<std::string> children{"new.txt", "x.txt", "c.txt"};
          for (const auto& [p, n] : tree)
            if (n.kind == Node::File && parent_of(p) == *reached) children.push_back(p.substr(reached->size() + 1));
          return link + "/" + pick(children);
        }
      }
      return link;
    }
    return path;
  }

  Step task_step() {
    Step s{Step::Write, key(), content("t")};
    const auto place = reach(run_.root(), s.path);
    const auto entry = reach(run_.root(), s.path, false);
    const Tree tree = snapshot(run_.root());
    const bool exists = place && at(tree, *place);
    const bool is_link = entry && at(tree, *entry) && at(tree, *entry)->kind == Node::Link;
    const double r = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (exists) s.kind = r < 0.4 ? Step::Write : r < (is_link ? 0.55 : 0.7) ? Step::Apply : Step::Delete;
    else s.kind = is_link && r < 0.2 ? Step::Delete : r < 0.6 ? Step::Write : Step::Create;
    // Drawn also where no volume can be had, so that a seed gives the same sequence everywhere.
    const bool full_disk = chance(0.1);
    if ((s.kind == Step::Write || s.kind == Step::Create) && run_.env().volume && full_disk) {
      s.flag = true;
      s.text = std::string(1 << 16, 'x');  // more than the full disk holds
    }
    return s;
  }

  Step user_step() {
    const Tree tree = snapshot(run_.root());
    std::vector<std::string> files = entries(Node::File);
    std::vector<std::string> places = run_.file_places();
    std::vector<std::string> present, absent;
    for (const auto& p : places) (at(tree, p) ? present : absent).push_back(p);
    const double r = std::uniform_real_distribution<double>(0, 1)(rng_);
    auto a_file = [&]() -> std::string {
      if (!present.empty() && chance(0.6)) return pick(present);
      return files.empty() ? "a.txt" : pick(files);
    };
    if (r < 0.2) return {Step::Edit, a_file(), content("u")};
    if (r < 0.4) return {Step::SaveByRename, a_file(), content("u"), 0644, chance(0.5)};
    if (r < 0.5) {
      std::vector<std::string> gone = files;
      for (const auto& l : entries(Node::Link)) gone.push_back(l);
      return {Step::Remove, gone.empty() ? "a.txt" : pick(gone)};
    }
    if (r < 0.62) {
      std::vector<std::string> fresh{"n.txt", "sub/n.txt", "v2/new.txt", "missing.txt", "e/f.txt"};
      return {Step::MakeFile, !absent.empty() && chance(0.6) ? pick(absent) : pick(fresh), content("u"), 0644};
    }
    if (r < 0.78) {
      std::vector<std::string> links = entries(Node::Link, true);
      if (links.empty()) return {Step::MakeLink, "lnk", chance(0.5) ? "b.txt" : "v2"};
      // Mostly a link that the task's keys went through.
      std::vector<std::string> used;
      for (const auto& k : run_.keys())
        if (std::find(links.begin(), links.end(), components(k).front()) != links.end()) used.push_back(components(k).front());
      const std::string link = !used.empty() && chance(0.7) ? pick(used) : pick(links);
      auto reached = reach(run_.root(), link);
      const bool to_folder = reached && at(tree, *reached) && at(tree, *reached)->kind == Node::Folder;
      std::vector<std::string> targets = to_folder ? entries(Node::Folder, true) : entries(Node::File, true);
      if (!to_folder) targets.push_back("missing.txt");
      if (targets.empty()) return {Step::Remove, link};
      return chance(0.2) ? Step{Step::Remove, link} : Step{Step::Retarget, link, pick(targets)};
    }
    if (r < 0.88) {
      std::vector<std::string> folders = entries(Node::Folder, true);
      if (folders.empty()) return {Step::Edit, a_file(), content("u")};
      return {Step::MoveFolder, pick(folders), pick(std::vector<std::string>{"e", "w", "old"}), 0644, chance(0.75)};
    }
    if (r < 0.93 && !places.empty()) return {Step::MakeFolder, pick(places)};
    return {Step::MakeLink, pick(std::vector<std::string>{"ln3", "dl2"}), pick(std::vector<std::string>{"b.txt", "v2", "sub"})};
  }

  // Runs the step when it applies; up to a few tries of `make`.
  template <class Make>
  void one(Outcome& out, Make make) {
    for (int tries = 0; tries < 12; ++tries) {
      Step s = make();
      if (run_.apply(s)) {
        out.steps.push_back(std::move(s));
        return;
      }
    }
  }

  Outcome sequence() {
    Outcome out;
    for (auto& s : project())
      if (run_.apply(s)) out.steps.push_back(s);
    one(out, [] { return Step{Step::Begin}; });
    const std::size_t edits = 3 + below(8);
    for (std::size_t i = 0; i < edits; ++i)
      one(out, [&] { return chance(0.55) ? task_step() : user_step(); });
    const std::size_t between = below(4);
    for (std::size_t i = 0; i < between; ++i)
      one(out, [&] {
        auto keys = run_.keys();
        return !keys.empty() && chance(0.7) ? Step{Step::RejectFile, pick(keys)} : user_step();
      });
    // Reject all; reject all, then undo in a new process; undo here; undo in a new process.
    const double r = std::uniform_real_distribution<double>(0, 1)(rng_);
    if (r < 0.5) one(out, [] { return Step{Step::RejectAll}; });
    if (r >= 0.3) one(out, [&] { return Step{r >= 0.5 && r < 0.75 ? Step::UndoHere : Step::UndoFresh}; });
    return out;
  }

 private:
  Run& run_;
  std::mt19937_64 rng_;
  int counter_ = 0;
};

inline Outcome run_seed(const Env& env, std::uint64_t seed) {
  Run run(env);
  Generator generator(run, seed);
  Outcome out = generator.sequence();
  out.failures = run.failures;
  return out;
}

inline Outcome replay(const Env& env, const std::vector<Step>& steps) {
  Run run(env);
  Outcome out;
  for (const auto& s : steps)
    if (run.apply(s)) out.steps.push_back(s);
  out.failures = run.failures;
  return out;
}

// The kind of a failure: its check's letter, or its first words.
inline std::string kind_of(const std::string& failure) {
  auto colon = failure.find("): ");
  std::string rest = colon == std::string::npos ? failure : failure.substr(colon + 3);
  return rest.substr(0, rest.find(' '));
}

// A failure without its step and the texts it quotes: what a shorter sequence must still show.
inline std::string shape_of(const std::string& failure) {
  auto colon = failure.find("): ");
  std::string rest = colon == std::string::npos ? failure : failure.substr(colon + 3), out;
  bool in_quote = false;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\' && in_quote) {
      ++i;
    } else if (rest[i] == '"') {
      if (!in_quote) out += "Q";
      in_quote = !in_quote;
    } else if (!in_quote) {
      out += rest[i];
    }
  }
  return out;
}

// A shorter sequence that still fails in the same way: steps are left out one at a time while the
// first failure keeps its shape.
inline Outcome shrink(const Env& env, Outcome failing) {
  const std::string kind = shape_of(failing.failures.front());
  for (bool progress = true; progress;) {
    progress = false;
    for (std::size_t i = failing.steps.size(); i-- > 0;) {
      if (failing.steps[i].kind == Step::Begin) continue;
      std::vector<Step> fewer = failing.steps;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
      Outcome tried = replay(env, fewer);
      if (!tried.failures.empty() && shape_of(tried.failures.front()) == kind) {
        failing = std::move(tried);
        progress = true;
      }
    }
  }
  return failing;
}

inline std::string report(std::uint64_t seed, const Outcome& outcome, const Outcome* smallest) {
  std::ostringstream out;
  out << "seed " << seed << ": " << outcome.failures.front() << "\n";
  for (std::size_t i = 1; i < outcome.failures.size() && i < 8; ++i) out << "  also " << outcome.failures[i] << "\n";
  if (smallest) {
    out << "  smallest sequence with the same failure:\n" << describe(smallest->steps);
    for (const auto& f : smallest->failures) out << "  -> " << f << "\n";
  } else {
    out << "  sequence:\n" << describe(outcome.steps);
  }
  return out.str();
}

}  // namespace zandrel::testing::review_model
