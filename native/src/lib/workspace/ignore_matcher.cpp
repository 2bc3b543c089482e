/*
 * Parses the text of one gitignore-style file into patterns and answers, for a path relative to
 * that file's folder, whether the last matching line ignores it, keeps it or says nothing. A
 * recursive matcher, wild, with a bracket-class helper, implements the wildcard rules. The
 * constructor sorts each line into a literal, a "*suffix" or a general glob, and indexes the lines
 * by exact name, exact path, last extension and the rest, with each group ordered from the last
 * line to the first. match takes a best line index from the exact groups, then scans the other
 * groups only for later lines, so the highest matching index decides.
 */
#include "workspace/ignore_matcher.h"

#include <algorithm>

namespace zandrel {
namespace {

// kAbortAll means no later start for any star can succeed, because the text ran out or the pattern
// is malformed. kAbortToDoubleStar tells the calling loops to give up up to the nearest "**",
// which then retries one byte further on.
enum Outcome { kMatch, kNoMatch, kAbortAll, kAbortToDoubleStar };

// These bytes make a line non-literal, and they stop the fast skip after a star.
bool is_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// The classes of "[[:name:]]" as git has them: ASCII only, and "space" is " ", "\t", "\n" and
// "\r" (no vertical tab, no form feed).
bool posix_class(std::string_view name, unsigned char c, bool& known) {
  // known is cleared only when the name falls through every test, and the caller then aborts the
  // whole pattern. Example: posix_class("digit", '7') returns true with known set.
  known = true;
  const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
  const bool graph = c > ' ' && c < 0x7f;
  if (name == "alnum") return upper || lower || digit;
  if (name == "alpha") return upper || lower;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < ' ' || c == 0x7f;
  if (name == "digit") return digit;
  if (name == "graph") return graph;
  if (name == "lower") return lower;
  if (name == "print") return graph || c == ' ';
  if (name == "punct") return graph && !upper && !lower && !digit;
  if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  if (name == "upper") return upper;
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  known = false;
  return false;
}

// Matches a bracket class starting just after "[" at `pi`; moves `pi` onto the closing "]".
Outcome match_class(std::string_view p, std::size_t& pi, unsigned char t, bool pathname) {
  // A "[" at the end of the pattern aborts everything, so "[ab" never matches.
  if (pi >= p.size()) return kAbortAll;
  bool negated = false;
  if (p[pi] == '!' || p[pi] == '^') {
    negated = true;
    ++pi;
  }
  bool matched = false;
  int prev = -1;  // the previous single character, for ranges
  // first lets a "]" right after "[" or "[!" be a member, so "[]]x" matches "]x".
  for (bool first = true;; first = false, ++pi) {
    if (pi >= p.size()) return kAbortAll;
    unsigned char c = static_cast<unsigned char>(p[pi]);
    if (c == ']' && !first) break;
    if (c == '\\') {
      if (++pi >= p.size()) return kAbortAll;
      c = static_cast<unsigned char>(p[pi]);
      if (t == c) matched = true;
      prev = c;
    } else if (c == '-' && prev >= 0 && pi + 1 < p.size() && p[pi + 1] != ']') {
      unsigned char hi = static_cast<unsigned char>(p[++pi]);
      if (hi == '\\') {
        if (++pi >= p.size()) return kAbortAll;
        hi = static_cast<unsigned char>(p[pi]);
      }
      if (t >= prev && t <= hi) matched = true;
      prev = -1;
    } else if (c == '[' && pi + 1 < p.size() && p[pi + 1] == ':') {
      std::size_t close = p.find(']', pi + 2);
      if (close == std::string_view::npos) return kAbortAll;
      // "[:" without a closing ":]" is a plain "[", and continue resumes at the ":".
      if (close < pi + 3 || p[close - 1] != ':') {
        // Not a "[:name:]": an ordinary "[".
        if (t == '[') matched = true;
        prev = '[';
        continue;
      }
      bool known;
      if (posix_class(p.substr(pi + 2, close - pi - 3), t, known)) matched = true;
      // An unknown name aborts the pattern: "[[:nope:]]x" never matches.
      if (!known) return kAbortAll;
      pi = close;
      prev = -1;
    } else {
      if (t == c) matched = true;
      prev = c;
    }
  }
  // matched == negated covers both a plain class that missed and a negated class that hit. With
  // pathname, "/" fails even a negated class.
  if (matched == negated || (pathname && t == '/')) return kNoMatch;
  return kMatch;
}

// Returns kMatch only when pattern and text are both used up. Each star tries later text positions
// by recursing.
Outcome wild(std::string_view p, std::size_t pi, std::string_view t, std::size_t ti, bool pathname) {
  for (; pi < p.size(); ++pi, ++ti) {
    char pc = p[pi];
    // Once the text is used up, only stars can still match the empty rest.
    if (ti >= t.size() && pc != '*') return kAbortAll;
    unsigned char tc = ti < t.size() ? static_cast<unsigned char>(t[ti]) : 0;
    switch (pc) {
      case '\\':
        if (++pi >= p.size() || tc != static_cast<unsigned char>(p[pi])) return kNoMatch;
        continue;
      case '?':
        if (pathname && tc == '/') return kNoMatch;
        continue;
      case '[': {
        ++pi;
        Outcome r = match_class(p, pi, tc, pathname);
        if (r != kMatch) return r;
        continue;
      }
      case '*': {
        bool match_slash;
        std::size_t after = pi + 1;
        if (after < p.size() && p[after] == '*') {
          while (after < p.size() && p[after] == '*') ++after;
          // "**" is special only as a whole segment, after the start or a "/" and before the end
          // or an (escaped) "/". Otherwise it acts as "*", so "a**b" fails "a/x/b" with pathname.
          bool segment_start = pi == 0 || p[pi - 1] == '/';
          bool segment_end = after == p.size() || p[after] == '/' ||
                             (p[after] == '\\' && after + 1 < p.size() && p[after + 1] == '/');
          if (pathname && segment_start && segment_end) {
            // "**/" may match no folder at all.
            if (after < p.size() && p[after] == '/' && wild(p, after + 1, t, ti, pathname) == kMatch) return kMatch;
            match_slash = true;
          } else {
            match_slash = !pathname;
          }
        } else {
          match_slash = !pathname;
        }
        pi = after;
        if (pi == p.size()) {
          // A trailing single star must not reach into a subfolder.
          if (!match_slash && t.find('/', ti) != std::string_view::npos) return kNoMatch;
          return kMatch;
        }
        if (!match_slash && p[pi] == '/') {
          std::size_t slash = t.find('/', ti);
          if (slash == std::string_view::npos) return kNoMatch;
          ti = slash;  // the "/" of the pattern and the text are consumed by the loop
          continue;
        }
        for (;;) {
          if (ti >= t.size()) break;
          // Fast skip: when the next pattern byte is literal, jump to its next occurrence, without
          // crossing "/" unless the star spans folders.
          if (!is_special(p[pi])) {
            char want = p[pi];
            while (ti < t.size() && (match_slash || t[ti] != '/') && t[ti] != want) ++ti;
            if (ti >= t.size() || t[ti] != want) return kNoMatch;
          }
          Outcome r = wild(p, pi, t, ti, pathname);
          if (r != kNoMatch) {
            // Under "**", an abort meant for the double star means trying the next position. Any
            // other result goes up.
            if (!match_slash || r != kAbortToDoubleStar) return r;
          } else if (!match_slash && t[ti] == '/') {
            // A single star cannot move past "/", so the nearest enclosing "**" takes over.
            return kAbortToDoubleStar;
          }
          ++ti;
        }
        return kAbortAll;
      }
      default:
        if (tc != static_cast<unsigned char>(pc)) return kNoMatch;
        continue;
    }
  }
  return ti < t.size() ? kNoMatch : kMatch;
}

// Removes unescaped trailing spaces.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t keep = line.size();
  std::size_t last_space = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (last_space == std::string_view::npos) last_space = i;
    } else if (line[i] == '\\') {
      ++i;
      last_space = std::string_view::npos;
      // A final lone backslash leaves the line untouched.
      if (i >= line.size()) return line;
    } else {
      last_space = std::string_view::npos;
    }
  }
  if (last_space != std::string_view::npos) keep = last_space;
  return line.substr(0, keep);
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text, bool pathname) {
  return wild(pattern, 0, text, 0, pathname) == kMatch;
}

IgnoreMatcher::IgnoreMatcher(std::string_view text) {
  // Skips a UTF-8 byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    // "\r" is dropped only before a "\n", so a last line without a newline keeps it.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // The "#" test comes before trimming and escapes, so "\#x" is a pattern.
    if (line.empty() || line.front() == '#') continue;
    line = trim_trailing_spaces(line);
    Pattern pattern;
    if (line.starts_with('!')) {
      pattern.negated = true;
      line.remove_prefix(1);
    }
    if (line.ends_with('/')) {
      pattern.dir_only = true;
      line.remove_suffix(1);
    }
    if (line.empty()) continue;
    // basename is decided before the leading "/" goes, so "/top.txt" stays anchored.
    pattern.basename = line.find('/') == std::string_view::npos;
    if (line.starts_with('/')) line.remove_prefix(1);
    if (line.empty()) continue;
    pattern.text = std::string(line);
    // literal counts the leading bytes with no wildcard or escape. The full size means a plain
    // string.
    pattern.literal = std::find_if(line.begin(), line.end(), is_special) - line.begin();
    if (pattern.literal == line.size()) {
      pattern.kind = Kind::Literal;
    } else if (pattern.basename && line.front() == '*' && std::none_of(line.begin() + 1, line.end(), is_special)) {
      pattern.kind = Kind::Suffix;
      pattern.text.erase(0, 1);
    }
    patterns_.push_back(std::move(pattern));
  }
  // Walking from the last line puts each group in descending order. Each Last keeps the first
  // index it sees, which is the latest line: any line for folders, and only lines without a
  // trailing "/" for files.
  for (int i = static_cast<int>(patterns_.size()) - 1; i >= 0; --i) {
    const Pattern& p = patterns_[i];
    auto last = [&](TextMap<Last>& group) {
      Last& at = group[p.text];
      if (at.folder < 0) at.folder = i;
      if (at.file < 0 && !p.dir_only) at.file = i;
    };
    if (p.kind == Kind::Literal) {
      // Literal names are keyed by the entry's name and literal paths by the whole relative path.
      last(p.basename ? names_ : paths_);
    } else if (p.kind == Kind::Suffix && p.text.find('.') != std::string::npos) {
      // A name that ends with ".tar.gz" has "gz" as its last extension.
      extensions_[p.text.substr(p.text.rfind('.') + 1)].push_back(i);
    } else {
      // Suffixes with no "." (such as "*~") and all globs land here. "*." is keyed by the empty
      // extension, so "x." finds it and "x" does not.
      others_.push_back(i);
    }
  }
}

bool IgnoreMatcher::matches(const Pattern& p, std::string_view relative, std::string_view name) const {
  if (p.basename) {
    if (p.kind == Kind::Suffix) return name.ends_with(p.text);
    return wildcard_match(p.text, name, false);
  }
  // git compares the leading literal part on its own and matches the rest as a pattern of its own.
  std::string_view literal = std::string_view(p.text).substr(0, p.literal);
  if (!relative.starts_with(literal)) return false;
  return wildcard_match(std::string_view(p.text).substr(p.literal), relative.substr(p.literal), true);
}

IgnoreMatch IgnoreMatcher::match(std::string_view relative, bool is_dir) const {
  std::string_view name = relative;
  if (auto slash = relative.rfind('/'); slash != std::string_view::npos) name = relative.substr(slash + 1);
  int best = -1;
  // The column follows is_dir. A -1 never raises best.
  auto from = [&](const TextMap<Last>& group, std::string_view key) {
    if (group.empty()) return;
    if (auto it = group.find(key); it != group.end()) best = std::max(best, is_dir ? it->second.folder : it->second.file);
  };
  from(names_, name);
  from(paths_, relative);
  if (!extensions_.empty()) {
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
      if (auto it = extensions_.find(name.substr(dot + 1)); it != extensions_.end()) {
        for (int i : it->second) {
          // The indices fall, so the first index at or below best ends the search, and the first
          // hit is the highest.
          if (i <= best) break;
          const Pattern& p = patterns_[i];
          // The full suffix is compared: "*.tar.gz" is indexed under "gz", yet "a.gz" does not end
          // with ".tar.gz".
          if ((!p.dir_only || is_dir) && name.ends_with(p.text)) {
            best = i;
            break;
          }
        }
      }
    }
  }
  // The same early stop as for extensions, over the glob group.
  for (int i : others_) {
    if (i <= best) break;
    const Pattern& p = patterns_[i];
    if ((!p.dir_only || is_dir) && matches(p, relative, name)) {
      best = i;
      break;
    }
  }
  if (best < 0) return IgnoreMatch::None;
  return patterns_[best].negated ? IgnoreMatch::Keep : IgnoreMatch::Ignore;
}

}  // namespace zandrel
