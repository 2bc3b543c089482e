// The user's global git configuration, as far as the walk needs it: `core.excludesFile`, with
// the files that `[include] path = ...` pulls in read at the place of the include.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "workspace/walker.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

// How deep includes may nest (git's own limit), and how many configuration files one lookup
// reads at most, so that files including each other many times over still end quickly.
constexpr int kMaxIncludeDepth = 10;
constexpr int kMaxFilesRead = 100;

struct ConfigFile {
  std::string text;
  dev_t device;
  ino_t inode;
};

// A regular file's bytes; nothing for anything else (a named pipe would block).
std::optional<ConfigFile> read_config_file(const fs::path& path) {
  struct stat st{};
  auto text = read_regular_file_at(AT_FDCWD, path.c_str(), &st);
  if (!text) return std::nullopt;
  return ConfigFile{std::move(*text), st.st_dev, st.st_ino};
}

std::string trim_ascii(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string lower_ascii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A value as git reads it: quotes removed, escapes resolved, a comment outside quotes ends it.
std::string config_value(std::string_view raw_text) {
  std::string raw = trim_ascii(raw_text), out;
  bool quoted = false;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '"') quoted = !quoted;
    else if (!quoted && (c == '#' || c == ';')) break;
    else if (c == '\\' && i + 1 < raw.size()) {
      char n = raw[++i];
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
    } else out += c;
  }
  return trim_ascii(out);
}

// "~" and "~/..." name the home folder, "~user/..." that user's; anything else is unchanged.
// Nothing when the home folder is unknown.
std::optional<std::string> expand_user(const std::string& value, const std::optional<fs::path>& home) {
  if (!value.starts_with("~")) return value;
  std::size_t slash = value.find('/');
  std::string user = value.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string rest = slash == std::string::npos ? "" : value.substr(slash);
  if (user.empty()) {
    if (!home) return std::nullopt;
    return home->string() + rest;
  }
  struct passwd pw{}, *found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found) return std::nullopt;
  return std::string(found->pw_dir) + rest;
}

class GlobalConfig {
 public:
  explicit GlobalConfig(std::optional<fs::path> home) : home_(std::move(home)) {}

  void read(const fs::path& path, int depth = 0) {
    if (depth > kMaxIncludeDepth || files_read_ >= kMaxFilesRead) return;
    auto file = read_config_file(path);
    if (!file) return;  // missing or unreadable: git passes over such an include as well
    ++files_read_;
    for (const auto& [device, inode] : chain_)
      if (device == file->device && inode == file->inode) return;  // a file that includes itself
    chain_.emplace_back(file->device, file->inode);
    parse(file->text, path, depth);
    chain_.pop_back();
  }

  std::optional<std::string> excludes_file;

 private:
  void parse(std::string_view text, const fs::path& path, int depth) {
    std::string section;
    while (!text.empty()) {
      std::size_t nl = text.find('\n');
      std::string line = trim_ascii(text.substr(0, nl));
      text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      if (line[0] == '[') {
        std::size_t close = line.find(']');
        section = lower_ascii(trim_ascii(std::string_view(line).substr(1, close == std::string::npos ? 0 : close - 1)));
        line = close == std::string::npos ? "" : trim_ascii(std::string_view(line).substr(close + 1));
        if (line.empty()) continue;
      }
      std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = lower_ascii(trim_ascii(std::string_view(line).substr(0, eq)));
      std::string value = config_value(std::string_view(line).substr(eq + 1));
      if (section == "core" && key == "excludesfile") {
        excludes_file = value;
      } else if (section == "include" && key == "path" && !value.empty()) {
        auto target = expand_user(value, home_);
        if (!target) continue;
        fs::path included(*target);
        if (included.is_relative()) included = path.parent_path() / included;
        read(included, depth + 1);
      }
    }
  }

  std::optional<fs::path> home_;
  std::vector<std::pair<dev_t, ino_t>> chain_;  // the files being read, outermost first
  int files_read_ = 0;
};

}  // namespace

std::optional<fs::path> global_excludes_file() {
  const char* home_env = std::getenv("HOME");
  std::optional<fs::path> home;
  if (home_env && home_env[0] == '/') home = fs::path(home_env);
  std::optional<fs::path> config_dir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') config_dir = fs::path(xdg);
  else if (home) config_dir = *home / ".config";

  GlobalConfig config(home);
  if (config_dir) config.read(*config_dir / "git" / "config");
  if (home) config.read(*home / ".gitconfig");
  if (config.excludes_file && !config.excludes_file->empty()) {
    if (auto path = expand_user(*config.excludes_file, home)) return fs::path(*path);
    return std::nullopt;
  }
  if (config_dir) return *config_dir / "git" / "ignore";
  return std::nullopt;
}

}  // namespace zandrel
