#include "workspace/ignore_matcher.h"

#include <cctype>

namespace zandrel {
namespace {

enum Outcome { kMatch, kNoMatch, kAbortAll, kAbortToDoubleStar };

bool is_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

bool posix_class(std::string_view name, unsigned char c, bool& known) {
  known = true;
  if (name == "alnum") return std::isalnum(c);
  if (name == "alpha") return std::isalpha(c);
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return std::iscntrl(c);
  if (name == "digit") return std::isdigit(c);
  if (name == "graph") return std::isgraph(c);
  if (name == "lower") return std::islower(c);
  if (name == "print") return std::isprint(c);
  if (name == "punct") return std::ispunct(c);
  if (name == "space") return std::isspace(c);
  if (name == "upper") return std::isupper(c);
  if (name == "xdigit") return std::isxdigit(c);
  known = false;
  return false;
}

// Matches a bracket class starting just after "[" at `pi`; moves `pi` onto the closing "]".
Outcome match_class(std::string_view p, std::size_t& pi, unsigned char t, bool pathname) {
  if (pi >= p.size()) return kAbortAll;
  bool negated = false;
  if (p[pi] == '!' || p[pi] == '^') {
    negated = true;
    ++pi;
  }
  bool matched = false;
  int prev = -1;  // the previous single character, for ranges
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
      if (close < pi + 3 || p[close - 1] != ':') {
        // Not a "[:name:]": an ordinary "[".
        if (t == '[') matched = true;
        prev = '[';
        continue;
      }
      bool known;
      if (posix_class(p.substr(pi + 2, close - pi - 3), t, known)) matched = true;
      if (!known) return kAbortAll;
      pi = close;
      prev = -1;
    } else {
      if (t == c) matched = true;
      prev = c;
    }
  }
  if (matched == negated || (pathname && t == '/')) return kNoMatch;
  return kMatch;
}

Outcome wild(std::string_view p, std::size_t pi, std::string_view t, std::size_t ti, bool pathname) {
  for (; pi < p.size(); ++pi, ++ti) {
    char pc = p[pi];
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
          if (!is_special(p[pi])) {
            char want = p[pi];
            while (ti < t.size() && (match_slash || t[ti] != '/') && t[ti] != want) ++ti;
            if (ti >= t.size() || t[ti] != want) return kNoMatch;
          }
          Outcome r = wild(p, pi, t, ti, pathname);
          if (r != kNoMatch) {
            if (!match_slash || r != kAbortToDoubleStar) return r;
          } else if (!match_slash && t[ti] == '/') {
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
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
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
    pattern.basename = line.find('/') == std::string_view::npos;
    if (line.starts_with('/')) line.remove_prefix(1);
    if (line.empty()) continue;
    pattern.text = std::string(line);
    bool special = false;
    for (char c : line) special = special || is_special(c);
    if (!special) {
      pattern.kind = Kind::Literal;
    } else if (pattern.basename && line.front() == '*') {
      bool rest_special = false;
      for (char c : line.substr(1)) rest_special = rest_special || is_special(c);
      if (!rest_special) {
        pattern.kind = Kind::Suffix;
        pattern.text.erase(0, 1);
      }
    }
    patterns_.push_back(std::move(pattern));
  }
}

IgnoreMatch IgnoreMatcher::match(std::string_view relative, bool is_dir) const {
  std::string_view name = relative;
  if (auto slash = relative.rfind('/'); slash != std::string_view::npos) name = relative.substr(slash + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    const Pattern& p = *it;
    if (p.dir_only && !is_dir) continue;
    std::string_view subject = p.basename ? name : relative;
    bool hit;
    switch (p.kind) {
      case Kind::Literal: hit = subject == p.text; break;
      case Kind::Suffix: hit = subject.ends_with(p.text); break;
      default: hit = wildcard_match(p.text, subject, !p.basename); break;
    }
    if (hit) return p.negated ? IgnoreMatch::Keep : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

}  // namespace zandrel
