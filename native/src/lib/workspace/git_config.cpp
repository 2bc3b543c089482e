// The user's global git configuration, as far as the walk needs it: `core.excludesFile`, with
// the files that `[include] path = ...` and, for the repository being walked,
// `[includeIf "..."] path = ...` pull in, read at the place of the include.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "workspace/ignore_matcher.h"
#include "workspace/walker.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

// How deep includes may nest, as git allows. git refuses a deeper chain outright; here the
// includes beyond it add nothing.
constexpr int kMaxIncludeDepth = 10;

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

// The value that begins at `at` in `text`, as git reads it: quotes removed, escapes resolved,
// whitespace outside quotes kept between words and dropped at both ends, a comment outside
// quotes ends it, and a backslash at the end of a line carries it on to the next line. `at` is
// left at the start of the line after the value's last one.
std::string config_value(std::string_view text, std::size_t& at) {
  // git reads "\r\n" as one line end; a lone "\r" is whitespace.
  auto line_end = [&](char c) {
    if (c == '\r' && at < text.size() && text[at] == '\n') ++at;
    else if (c != '\n') return false;
    return true;
  };
  std::string out;
  bool quoted = false, comment = false;
  std::size_t trimmed = std::string::npos;  // where trailing unquoted whitespace began
  while (at < text.size()) {
    char c = text[at++];
    if (line_end(c)) break;
    if (comment) continue;
    if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {  // git's whitespace: no \f or \v
      if (trimmed == std::string::npos) trimmed = out.size();
      if (!out.empty()) out += c;
      continue;
    }
    if (!quoted && (c == '#' || c == ';')) {
      comment = true;
      continue;
    }
    trimmed = std::string::npos;
    if (c == '\\') {
      if (at == text.size()) break;
      char n = text[at++];
      if (line_end(n)) continue;
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'b' ? '\b' : n;
    } else if (c == '"') {
      quoted = !quoted;
    } else {
      out += c;
    }
  }
  if (trimmed != std::string::npos) out.resize(trimmed);
  return out;
}

// A section header "[name]", "[name "subsection"]" or the older "[name.subsection]"; the name
// without letter case, the subsection as written (lower-cased in the older form). `end` is left
// just after the "]".
struct Section {
  std::string name;
  std::optional<std::string> subsection;
};
std::optional<Section> section_header(std::string_view line, std::size_t& end) {
  std::size_t i = 1;
  Section out;
  while (i < line.size() && line[i] != ']' && line[i] != '"' && !std::isspace(static_cast<unsigned char>(line[i])))
    out.name += line[i++];
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  if (i < line.size() && line[i] == '"') {
    std::string sub;
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      sub += line[i];
    }
    if (i >= line.size()) return std::nullopt;
    out.subsection = std::move(sub);
    ++i;
  } else if (auto dot = out.name.find('.'); dot != std::string::npos) {
    out.subsection = lower_ascii(out.name.substr(dot + 1));
    out.name.resize(dot);
  }
  if (i >= line.size() || line[i] != ']') return std::nullopt;
  out.name = lower_ascii(out.name);
  end = i + 1;
  return out;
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

std::optional<std::string> real_path(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

class GlobalConfig {
 public:
  GlobalConfig(std::optional<fs::path> home, const GitRepositoryInfo& repo) : home_(std::move(home)), repo_(repo) {}

  // The last `core.excludesFile` that the file sets, its includes counted; nothing when it sets
  // none. The same file at the same depth always reads the same way, so a file that many
  // includes reach is read once for each depth.
  std::optional<std::string> read(const fs::path& path, int depth = 0) {
    if (depth > kMaxIncludeDepth) return std::nullopt;
    auto key = std::make_pair(path.string(), depth);
    if (auto it = read_.find(key); it != read_.end()) return it->second;
    std::optional<std::string> out;
    // Missing or unreadable: git passes over such an include as well. Only a regular file is
    // read (a named pipe would block).
    if (auto text = read_regular_file_at(AT_FDCWD, path.c_str())) out = parse(*text, path, depth);
    read_.emplace(std::move(key), out);
    return out;
  }

 private:
  std::optional<std::string> parse(std::string_view text, const fs::path& path, int depth) {
    std::optional<std::string> out;
    Section section;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t nl = text.find('\n', at);
      std::string_view line = text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
      const std::size_t line_at = at;
      at = nl == std::string_view::npos ? text.size() : nl + 1;
      std::size_t key_at = 0;
      while (key_at < line.size() && std::isspace(static_cast<unsigned char>(line[key_at]))) ++key_at;
      if (key_at == line.size() || line[key_at] == '#' || line[key_at] == ';') continue;
      if (line[key_at] == '[') {
        std::size_t end = 0;
        auto header = section_header(line.substr(key_at), end);
        section = header ? std::move(*header) : Section{};
        if (!header) continue;
        key_at += end;
      }
      std::size_t eq = line.find('=', key_at);
      if (eq == std::string_view::npos) continue;
      std::string key = lower_ascii(trim_ascii(line.substr(key_at, eq - key_at)));
      at = line_at + eq + 1;  // the value may go on over further lines
      std::string value = config_value(text, at);
      bool include = key == "path" && !value.empty() &&
                     ((section.name == "include" && !section.subsection) ||
                      (section.name == "includeif" && section.subsection && condition_holds(*section.subsection, path)));
      if (section.name == "core" && !section.subsection && key == "excludesfile") {
        out = value;
      } else if (include) {
        auto target = expand_user(value, home_);
        if (!target) continue;
        fs::path included(*target);
        if (included.is_relative()) included = path.parent_path() / included;
        if (auto set = read(included, depth + 1)) out = std::move(set);
      }
    }
    return out;
  }

  // `[includeIf "CONDITION"]` for the repository being walked.
  bool condition_holds(std::string_view condition, const fs::path& config) const {
    if (condition.starts_with("gitdir:")) return git_dir_matches(condition.substr(7), config, false);
    if (condition.starts_with("gitdir/i:")) return git_dir_matches(condition.substr(9), config, true);
    if (condition.starts_with("onbranch:")) {
      if (!repo_.branch) return false;
      std::string pattern(condition.substr(9));
      if (pattern.ends_with('/')) pattern += "**";
      return wildcard_match(pattern, *repo_.branch, true);
    }
    return false;
  }

  // git's reading of a `gitdir:` pattern: "~" expanded, "./" taken from the configuration
  // file's folder, any other relative pattern may match at any depth ("**/" before it), and a
  // trailing "/" matches everything below. Tried on the git folder's real path, then on its
  // absolute path.
  bool git_dir_matches(std::string_view condition, const fs::path& config, bool fold_case) const {
    if (repo_.git_dir.empty()) return false;
    std::string pattern(condition);
    if (auto expanded = expand_user(pattern, home_)) pattern = *expanded;
    std::size_t literal = 0;
    if (pattern.starts_with("./")) {
      auto real = real_path(config.string());
      if (!real) return false;
      std::string folder = real->substr(0, real->rfind('/'));
      pattern = folder + pattern.substr(1);
      literal = folder.size() + 1;
    } else if (!pattern.starts_with("/")) {
      pattern.insert(0, "**/");
    }
    if (pattern.ends_with('/')) pattern += "**";
    if (fold_case) pattern = lower_ascii(pattern);
    auto matches = [&](std::string text) {
      if (fold_case) text = lower_ascii(text);
      if (text.size() < literal || text.compare(0, literal, pattern, 0, literal) != 0) return false;
      return wildcard_match(std::string_view(pattern).substr(literal), std::string_view(text).substr(literal), true);
    };
    auto real = real_path(repo_.git_dir);
    return (real && matches(*real)) || matches(repo_.git_dir);
  }

  std::optional<fs::path> home_;
  const GitRepositoryInfo& repo_;
  std::map<std::pair<std::string, int>, std::optional<std::string>> read_;
};

}  // namespace

std::optional<fs::path> global_excludes_file(const GitRepositoryInfo& repo) {
  const char* home_env = std::getenv("HOME");
  std::optional<fs::path> home;
  if (home_env && home_env[0] == '/') home = fs::path(home_env);
  std::optional<fs::path> config_dir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') config_dir = fs::path(xdg);
  else if (home) config_dir = *home / ".config";

  GlobalConfig config(home, repo);
  std::optional<std::string> excludes_file;
  if (config_dir) excludes_file = config.read(*config_dir / "git" / "config");
  if (home) {
    if (auto set = config.read(*home / ".gitconfig")) excludes_file = std::move(set);
  }
  if (excludes_file && !excludes_file->empty()) {
    if (auto path = expand_user(*excludes_file, home)) return fs::path(*path);
    return std::nullopt;
  }
  if (config_dir) return *config_dir / "git" / "ignore";
  return std::nullopt;
}

}  // namespace zandrel
