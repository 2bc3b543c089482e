#include "workspace/search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <memory>
#include <optional>

#include <re2/re2.h>

#include "common/utf8.h"
#include "workspace/beneath.h"
#include "workspace/regex_translate.h"
#include "workspace/text_case.h"
#include "workspace/walker.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

constexpr int64_t kRegexMemory = 10 << 20;
constexpr int kMaxNesting = 250;

// Deepest nesting of groups and classes in a pattern (escapes skipped); beyond the limit the
// query counts as not compiling.
int nesting_depth(std::string_view q) {
  int depth = 0, deepest = 0;
  bool in_class = false;
  for (std::size_t i = 0; i < q.size(); ++i) {
    char c = q[i];
    if (c == '\\') {
      ++i;
    } else if (in_class) {
      if (c == ']') in_class = false;
    } else if (c == '[') {
      in_class = true;
      deepest = std::max(deepest, depth + 1);
      if (i + 1 < q.size() && q[i + 1] == '^') ++i;
      if (i + 1 < q.size() && q[i + 1] == ']') ++i;
    } else if (c == '(') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ')') {
      --depth;
    }
  }
  return deepest;
}

// The query as RE2 compiles it, with its class escapes in their Unicode meaning. No match may
// hold a line break: a line never holds one, so the line test is unchanged, while a search over
// the whole text can then only find a match inside one line and never runs on past its end.
std::unique_ptr<RE2> compile_query(const TranslatedExpression& expression, std::string_view query) {
  if (nesting_depth(query) > kMaxNesting) return nullptr;
  RE2::Options options;
  options.set_max_mem(kRegexMemory);
  options.set_log_errors(false);
  options.set_never_nl(true);
  auto re = std::make_unique<RE2>(expression.pattern, options);
  if (!re->ok()) return nullptr;
  return re;
}

// Whether the lines that hold a match can be found by searching the whole text: not when the
// pattern uses line or text anchors, whose meaning changes with the surrounding text, nor when it
// uses \C, the one item that still matches a line break.
bool searchable_as_whole_text(const TranslatedExpression& expression) {
  return !expression.text_anchors && !expression.any_byte;
}

// A query without any character that has a meaning in an expression matches exactly where the
// text holds it, so a plain byte search finds its lines.
bool is_plain_literal(std::string_view query) {
  return query.find_first_of("\\.+*?()|[]{}^$") == std::string_view::npos;
}

std::size_t find_bytes(std::string_view text, std::size_t from, std::string_view needle) {
  const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
}

class Search {
 public:
  Search(const fs::path& root, std::string_view query)
      : root_(root.string()), query_(query), lower_query_(unicode_lower(query)),
        expression_(translate_expression(query)), regex_(compile_query(expression_, query)),
        whole_text_(searchable_as_whole_text(expression_)), literal_(regex_ && is_plain_literal(query)) {}

  std::vector<std::string> run() {
    project_walk(root_, [this](const WalkEntry& entry) {
      if (entry.type != EntryType::File) return true;
      return visit_file(entry);
    });
    return std::move(results_);
  }

 private:
  // False once the list is full.
  bool add(std::string entry) {
    results_.push_back(std::move(entry));
    return results_.size() < MAX_SEARCH_RESULTS;
  }

  bool visit_file(const WalkEntry& entry) {
    // Relative to the folder the walk holds open: any depth, and never through a link.
    int fd = ::openat(entry.folder_fd, entry.name.data(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st{};
    bool sized = fd >= 0 ? ::fstat(fd, &st) == 0
                         : ::fstatat(entry.folder_fd, entry.name.data(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    auto done = [&](bool keep_going) {
      if (fd >= 0) ::close(fd);
      return keep_going;
    };
    if (!sized || static_cast<std::uint64_t>(st.st_size) > MAX_SEARCH_FILE_BYTES) return done(true);
    std::string rel = walk_relative_text(root_, entry.path);
    if (is_protected_path(rel)) return done(true);
    if (unicode_lower(rel).find(lower_query_) != std::string::npos && !add(rel + ": filename match")) return done(false);
    if (fd < 0) return done(true);
    std::string text;
    if (!read_all(fd, static_cast<std::size_t>(st.st_size), text)) return done(true);
    bool ascii = is_ascii(text);
    if (!ascii && !is_valid_utf8(text)) return done(true);
    return done(search_lines(rel, text, ascii));
  }

  static bool read_all(int fd, std::size_t size_hint, std::string& out) {
    out.resize(size_hint);
    std::size_t have = 0;
    for (;;) {
      if (have == out.size()) out.resize(out.size() + 65536);
      ssize_t n = ::read(fd, out.data() + have, out.size() - have);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    out.resize(have);
    return true;
  }

  // The line that begins at `start`: its end without "\n" and one "\r" before it, and where the
  // next line begins.
  struct Line {
    std::size_t start, end, next;
  };
  static Line line_at(std::string_view text, std::size_t start) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {start, text.size(), text.size()};
    std::size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    return {start, end, nl + 1};
  }

  bool line_passes(std::string_view line) const {
    if (literal_) return line.find(query_) != std::string_view::npos;
    if (regex_) return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *regex_);
    return unicode_lower(line).find(lower_query_) != std::string::npos;
  }

  bool report(const std::string& rel, std::size_t number, std::string_view line) {
    std::string entry = rel;
    entry += ':';
    entry += std::to_string(number);
    entry += ':';
    entry += trim_unicode_space(line);
    return add(std::move(entry));
  }

  // Tests every line; false once the list is full.
  bool search_lines(const std::string& rel, std::string_view text, bool ascii) {
    std::optional<std::string> lowered;  // the whole text lower-cased, for the plain test on ASCII text
    if (!regex_) {
      if (lower_query_.find('\n') != std::string::npos) return true;  // no line holds a line break
      if (ascii) lowered = unicode_lower(text);
    }
    // Jumping: find the next candidate in the whole text, then test only the line that holds it.
    const bool jump = regex_ ? whole_text_ : lowered.has_value();
    std::size_t number = 1, counted_to = 0, pos = 0;
    while (pos < text.size()) {
      if (jump) {
        std::size_t hit;
        if (literal_) {
          hit = find_bytes(text, pos, query_);
        } else if (regex_) {
          re2::StringPiece match;
          if (!regex_->Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, &match, 1))
            return true;
          hit = static_cast<std::size_t>(match.data() - text.data());
        } else {
          hit = find_bytes(*lowered, pos, lower_query_);
        }
        if (hit >= text.size()) return true;
        // The line of the hit starts after the last line break before it.
        std::size_t before = hit == 0 ? std::string_view::npos : text.rfind('\n', hit - 1);
        pos = std::max(pos, before == std::string_view::npos ? 0 : before + 1);
        for (; counted_to < pos; ++counted_to) number += text[counted_to] == '\n';
      }
      Line line = line_at(text, pos);
      std::string_view content = text.substr(line.start, line.end - line.start);
      bool passes = lowered ? std::string_view(*lowered).substr(line.start, line.end - line.start).find(lower_query_) !=
                                  std::string_view::npos
                            : line_passes(content);
      if (passes && !report(rel, number, content)) return false;
      pos = line.next;
      if (jump) {
        for (; counted_to < pos; ++counted_to) number += text[counted_to] == '\n';
      } else {
        ++number;
      }
    }
    return true;
  }

  std::string root_;
  std::string query_;
  std::string lower_query_;
  TranslatedExpression expression_;
  std::unique_ptr<RE2> regex_;
  bool whole_text_;
  bool literal_;
  std::vector<std::string> results_;
};

}  // namespace

std::vector<std::string> search_project(const fs::path& root, std::string_view query) {
  if (trim_unicode_space(query).empty()) return {};
  return Search(root, query).run();
}

}  // namespace zandrel
