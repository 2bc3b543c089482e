#include "workspace/search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <re2/re2.h>

#include "common/utf8.h"
#include "workspace/beneath.h"
#include "workspace/regex_translate.h"
#include "workspace/text_case.h"
#include "workspace/walker.h"

namespace zandrel {
namespace fs = std::filesystem;

namespace {

// RE2 gives a sixth of its memory budget to the compiled program (two thirds go to the forward
// program and its automaton, and the program takes at most a quarter of that): a program of up
// to 10 MiB compiles, and the automaton gets what is left.
constexpr int64_t kRegexMemory = 60 << 20;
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

// A form of the query as RE2 compiles it. No match may hold a line break: a line never holds
// one, so the line test is unchanged, while a search over the whole text can then only find a
// match inside one line and never runs on past its end.
std::unique_ptr<RE2> compile_re2(const std::string& pattern) {
  RE2::Options options;
  options.set_max_mem(kRegexMemory);
  options.set_log_errors(false);
  options.set_never_nl(true);
  auto re = std::make_unique<RE2>(pattern, options);
  if (!re->ok()) return nullptr;
  return re;
}

// Whether the lines that hold a match can be found by searching the whole text: not when the
// pattern uses line or text anchors, whose meaning changes with the surrounding text. (\C is
// written as any character, which never matches a line break.)
bool searchable_as_whole_text(const TranslatedExpression& expression) { return !expression.text_anchors; }

// A query without any character that has a meaning in an expression matches exactly where the
// text holds it, so a plain byte search finds its lines.
bool is_plain_literal(std::string_view query) {
  return query.find_first_of("\\.+*?()|[]{}^$") == std::string_view::npos;
}

std::size_t find_bytes(std::string_view text, std::size_t from, std::string_view needle) {
  const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
}

// Finds a required literal in text: a byte search, or under case folding a search for the rarest of
// its bytes in either case, then a comparison of the rest.
class LiteralFinder {
 public:
  explicit LiteralFinder(RequiredLiteral literal) : text_(std::move(literal.text)), fold_(literal.fold_case) {
    for (std::size_t i = 0; i < text_.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text_[i]);
      if (byte_rarity(c) > byte_rarity(static_cast<unsigned char>(text_[anchor_]))) anchor_ = i;
    }
    if (fold_ && !text_.empty()) {
      for (char& c : text_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      lower_ = text_[anchor_];
      upper_ = static_cast<char>(std::toupper(static_cast<unsigned char>(lower_)));
    }
  }

  bool empty() const { return text_.empty(); }

  // Forgets what the case-folded search remembered of the last text.
  void start_text() { next_lower_ = next_upper_ = kUnknown; }

  // Where the literal next occurs from `from`; npos when nowhere. Within one text (since
  // `start_text`), `from` never goes back.
  std::size_t find(std::string_view text, std::size_t from) {
    if (!fold_) return find_bytes(text, from, text_);
    for (std::size_t p = from + anchor_; p < text.size(); ++p) {
      p = std::min(next(text, p, lower_, next_lower_), next(text, p, upper_, next_upper_));
      if (p == std::string_view::npos) return p;
      std::size_t start = p - anchor_;
      if (start + text_.size() <= text.size() && equal_folded(text.substr(start, text_.size()))) return start;
    }
    return std::string_view::npos;
  }

 private:
  static constexpr std::size_t kUnknown = std::string_view::npos - 1;

  // The next `c` at or after `p`; `found` keeps the last answer while it still holds.
  static std::size_t next(std::string_view text, std::size_t p, char c, std::size_t& found) {
    if (found != kUnknown && (found == std::string_view::npos || found >= p)) return found;
    const void* hit = std::memchr(text.data() + p, c, text.size() - p);
    found = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : std::string_view::npos;
    return found;
  }

  bool equal_folded(std::string_view candidate) const {
    for (std::size_t i = 0; i < candidate.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(candidate[i])) != static_cast<unsigned char>(text_[i])) return false;
    return true;
  }

  std::string text_;
  bool fold_;
  std::size_t anchor_ = 0;
  char lower_ = 0, upper_ = 0;
  std::size_t next_lower_ = kUnknown, next_upper_ = kUnknown;
};

// The query as the line test applies it. On text of ASCII characters alone a small RE2 form
// decides; the forms for other text are compiled the first time a file holds it, so a query with
// large Unicode classes costs little in a project of ASCII text. Whether the query compiles is
// decided by the ASCII form, which RE2 refuses exactly when it refuses the others, short of their
// size. Every form is decided by RE2 alone, in time linear in the text: a line beyond ASCII that
// no form within RE2's limits can decide takes the plain test, as a query that does not compile
// does.
class Query {
 public:
  explicit Query(std::string_view query) : query_(query) {
    auto ascii = translate_expression(query, ExpressionForm::ascii);
    whole_text_ = searchable_as_whole_text(ascii);
    boundary_ = ascii.unicode_boundary;
    if (nesting_depth(query) > kMaxNesting) return;
    // The tags of the exact form tell Unicode word characters, not ASCII ones: a query that asks
    // for word boundaries of both kinds could be answered on ASCII text alone, and so is answered
    // on none.
    if (ascii.unicode_boundary && ascii.ascii_boundary) return;
    ascii_ = compile_re2(ascii.pattern);
    ascii_pattern_ = std::move(ascii.pattern);
  }

  bool compiles() const { return ascii_ != nullptr; }
  bool whole_text() const { return whole_text_; }
  const RE2* ascii() const { return ascii_.get(); }

  // Whether lines beyond ASCII take `exact_matches`: the query asks for Unicode word boundaries,
  // which only the tagged form gives.
  bool needs_exact_check() const { return boundary_; }

  // The RE2 form for text beyond ASCII, for a query without Unicode word boundaries; null when
  // it is beyond the engine's limits.
  const RE2* unicode() {
    if (!unicode_tried_) {
      unicode_tried_ = true;
      auto form = translate_expression(query_, ExpressionForm::unicode);
      if (form.pattern != ascii_pattern_) unicode_ = compile_re2(form.pattern);
      else shared_ = true;
    }
    return shared_ ? ascii_.get() : unicode_.get();
  }

  // For a query with Unicode word boundaries, the RE2 form that finds the lines beyond ASCII that
  // may match, for `exact_matches` to decide; null when it is beyond the engine's limits.
  const RE2* candidate() {
    if (!candidate_tried_) {
      candidate_tried_ = true;
      candidate_ = compile_re2(translate_expression(query_, ExpressionForm::candidate).pattern);
    }
    return candidate_.get();
  }

  // The exact answer for a line of valid UTF-8: the ASCII form on ASCII text, the tagged form on
  // any other; nothing when the tagged form is beyond RE2's limits.
  std::optional<bool> exact_matches(std::string_view line) {
    if (is_ascii(line)) return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *ascii_);
    if (!tagged_tried_) {
      tagged_tried_ = true;
      tagged_ = compile_re2(translate_expression(query_, ExpressionForm::tagged).pattern);
    }
    if (!tagged_) return std::nullopt;
    tag_line(line, tagged_line_);
    return RE2::PartialMatch(tagged_line_, *tagged_);
  }

 private:
  std::string query_;
  bool whole_text_ = false, boundary_ = false;
  std::string ascii_pattern_;
  std::unique_ptr<RE2> ascii_;
  bool unicode_tried_ = false, shared_ = false;
  std::unique_ptr<RE2> unicode_;
  bool candidate_tried_ = false, tagged_tried_ = false;
  std::unique_ptr<RE2> candidate_, tagged_;
  std::string tagged_line_;
};

// A reusable read buffer, left uninitialised: each file overwrites what it needs.
class ReadBuffer {
 public:
  // The file's bytes; false when it cannot be read.
  bool read_all(int fd, std::size_t size_hint, std::string_view& out) {
    reserve(size_hint + 1);  // one more byte, so that the end shows without growing
    std::size_t have = 0;
    for (;;) {
      if (have == capacity_) reserve(capacity_ + std::max<std::size_t>(capacity_ / 2, 65536));
      ssize_t n = ::read(fd, data_.get() + have, capacity_ - have);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    out = std::string_view(data_.get(), have);
    return true;
  }

 private:
  void reserve(std::size_t size) {
    if (size <= capacity_) return;
    std::unique_ptr<char[]> bigger(new char[size]);
    if (capacity_) std::memcpy(bigger.get(), data_.get(), capacity_);
    data_ = std::move(bigger);
    capacity_ = size;
  }

  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

class Search {
 public:
  Search(const fs::path& root, std::string_view query)
      : root_(root.string()), query_(query), lower_query_(unicode_lower(query)), compiled_(query),
        literal_(compiled_.compiles() && is_plain_literal(query)),
        required_(compiled_.compiles() && !literal_ ? required_literal(query) : RequiredLiteral{}) {}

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
    std::string_view text;
    if (!buffer_.read_all(fd, static_cast<std::size_t>(st.st_size), text)) return done(true);
    return done(search_lines(rel, text));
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

  // Whether the file's text is valid UTF-8, looked at only once a line of it is to be reported
  // (or tagged, which needs valid text): a file with no matching line costs no pass.
  bool valid_text() {
    if (!valid_) valid_ = is_valid_utf8(text_);
    return *valid_;
  }

  bool plain_passes(std::string_view line) const {
    return unicode_lower(line).find(lower_query_) != std::string::npos;
  }

  bool line_passes(std::string_view line) {
    if (literal_) return line.find(query_) != std::string_view::npos;
    if (regex_) {
      if (!RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *regex_)) return false;
      if (!exact_check_) return true;
    } else if (!exact_check_) {
      return plain_passes(line);
    }
    if (!valid_text()) return false;  // no line of the file is reported anyway
    std::optional<bool> exact = compiled_.exact_matches(line);
    return exact ? *exact : plain_passes(line);
  }

  bool report(const std::string& rel, std::size_t number, std::string_view line) {
    std::string entry = rel;
    entry += ':';
    entry += std::to_string(number);
    entry += ':';
    entry += trim_unicode_space(line);
    return add(std::move(entry));
  }

  // Chooses the test for the file's text: the RE2 form that finds the candidate lines, and
  // whether they take the exact check after it (text beyond ASCII, for a query with Unicode word
  // boundaries or whose Unicode form is beyond RE2's limits).
  void choose_test() {
    ascii_text_ = is_ascii(text_);
    if (ascii_text_) valid_ = true;
    regex_ = nullptr;
    exact_check_ = false;
    if (compiled_.compiles() && !literal_) {
      if (ascii_text_) regex_ = compiled_.ascii();
      else regex_ = compiled_.needs_exact_check() ? compiled_.candidate() : compiled_.unicode();
      exact_check_ = !ascii_text_ && (!regex_ || compiled_.needs_exact_check());
    }
  }

  // Where lines are to be tested from `pos` (a line start) on: `pos` itself while it lies in the
  // block that last matched (up to `block_end`), else the start of the next block of whole lines
  // that holds a match; npos when none is left. A boolean test of a block costs far less than
  // finding where the match lies, which for a large program takes many times as long. The form
  // has no anchors and never matches a line break, so a block matches exactly when one of its
  // lines does, and each line is looked at by at most one block test.
  std::size_t next_matching_block(std::string_view text, std::size_t pos, std::size_t& block_end) const {
    constexpr std::size_t kBlockBytes = 64 * 1024;
    if (pos < block_end) return pos;
    while (pos < text.size()) {
      std::size_t nl = pos + kBlockBytes < text.size() ? text.find('\n', pos + kBlockBytes) : std::string_view::npos;
      std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
      if (RE2::PartialMatch(re2::StringPiece(text.data() + pos, end - pos), *regex_)) {
        block_end = end;
        return pos;
      }
      pos = end;
    }
    return std::string_view::npos;
  }

  // Tests every line; false once the list is full.
  bool search_lines(const std::string& rel, std::string_view text) {
    text_ = text;
    valid_.reset();
    // With a required literal, a text without it is done before any other pass over it.
    bool prefilter = !required_.empty();
    if (prefilter) required_.start_text();
    else choose_test();
    bool chosen = !prefilter;
    std::optional<std::string> lowered;  // the whole text lower-cased, for the plain test on ASCII text
    if (!prefilter && !literal_ && !regex_ && !exact_check_) {
      if (lower_query_.find('\n') != std::string::npos) return true;  // no line holds a line break
      if (ascii_text_) lowered = unicode_lower(text);
    }
    // Jumping: find the next candidate in the whole text, then test only the line that holds it.
    // A line holds a match only if it holds the required literal, whatever the anchors.
    const bool jump = prefilter || (literal_ || regex_ ? compiled_.whole_text() : lowered.has_value());
    std::size_t number = 1, counted_to = 0, pos = 0, candidates = 0, block_end = 0;
    auto count_lines_to = [&](std::size_t to) {
      number += static_cast<std::size_t>(std::count(text.data() + counted_to, text.data() + to, '\n'));
      counted_to = to;
    };
    while (pos < text.size()) {
      // Where the literal turns up on line after line, testing each of them costs more than one
      // pass of the expression over the rest of the text.
      constexpr std::size_t kMinBytesPerCandidate = 256;
      if (prefilter && chosen && regex_ && compiled_.whole_text() && ++candidates >= 16 &&
          pos < candidates * kMinBytesPerCandidate)
        prefilter = false;
      if (jump) {
        std::size_t hit;
        if (literal_) {
          hit = find_bytes(text, pos, query_);
        } else if (prefilter) {
          hit = required_.find(text, pos);
          if (hit != std::string_view::npos && !chosen) {
            choose_test();
            chosen = true;
          }
        } else if (regex_) {
          hit = next_matching_block(text, pos, block_end);
        } else {
          hit = find_bytes(*lowered, pos, lower_query_);
        }
        if (hit >= text.size()) return true;
        // The line of the hit starts after the last line break before it.
        std::size_t before = hit == 0 ? std::string_view::npos : text.rfind('\n', hit - 1);
        pos = std::max(pos, before == std::string_view::npos ? 0 : before + 1);
        count_lines_to(pos);
      }
      Line line = line_at(text, pos);
      std::string_view content = text.substr(line.start, line.end - line.start);
      bool passes = lowered ? std::string_view(*lowered).substr(line.start, line.end - line.start).find(lower_query_) !=
                                  std::string_view::npos
                            : line_passes(content);
      if (passes) {
        if (!valid_text()) return true;  // not UTF-8: none of its lines is tested
        if (!report(rel, number, content)) return false;
      }
      pos = line.next;
      if (jump) {
        count_lines_to(pos);
      } else {
        ++number;
      }
    }
    return true;
  }

  std::string root_;
  std::string query_;
  std::string lower_query_;
  Query compiled_;
  bool literal_;
  LiteralFinder required_;
  ReadBuffer buffer_;
  // The file being searched.
  std::string_view text_;
  bool ascii_text_ = false;
  std::optional<bool> valid_;
  const RE2* regex_ = nullptr;  // the RE2 form for its text
  bool exact_check_ = false;
  std::vector<std::string> results_;
};

}  // namespace

std::vector<std::string> search_project(const fs::path& root, std::string_view query) {
  if (trim_unicode_space(query).empty()) return {};
  return Search(root, query).run();
}

}  // namespace zandrel
