#pragma once
// The rules of one ignore file in gitignore syntax: "#" comments, "!" re-includes, a leading or
// inner "/" anchors a pattern to the file's folder, a trailing "/" matches folders only, "*", "?",
// "[...]" and "**" wildcards, "\" escapes. Matching is case-sensitive and byte-wise; within the
// file the last matching line decides. Read as git reads them, quirks included (a path pattern's
// leading literal part is compared on its own, so the "**" of "a**/b" starts a segment).
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zandrel {

enum class IgnoreMatch { None, Ignore, Keep };

class IgnoreMatcher {
 public:
  IgnoreMatcher() = default;
  // Reads the text of one ignore file. Lines that cannot match anything add nothing.
  explicit IgnoreMatcher(std::string_view text);

  bool empty() const { return patterns_.empty(); }
  // `relative`: the entry's path relative to the ignore file's folder, "/" separators.
  IgnoreMatch match(std::string_view relative, bool is_dir) const;

 private:
  enum class Kind { Literal, Suffix, Glob };
  struct Pattern {
    std::string text;  // without "!", the anchoring "/" and the trailing "/"
    Kind kind = Kind::Glob;
    bool negated = false;
    bool dir_only = false;
    bool basename = false;    // no "/": matched against the entry's name at any depth
    std::size_t literal = 0;  // of a path pattern: how many leading bytes hold no wildcard
  };
  // The last line of a group that can match a file, and the last that can match a folder.
  struct Last {
    int file = -1;
    int folder = -1;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  template <class Value>
  using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

  bool matches(const Pattern& p, std::string_view relative, std::string_view name) const;

  // The lines in file order, and the same lines grouped so that one entry is tried against few of
  // them: exact names, exact paths, "*.ext" by the name's last extension, then the rest. Within
  // a group the indices run from the last line to the first.
  std::vector<Pattern> patterns_;
  TextMap<Last> names_;
  TextMap<Last> paths_;
  TextMap<std::vector<int>> extensions_;
  std::vector<int> others_;
};

// Gitignore wildcard matching of `text` against `pattern`. With `pathname`, "*", "?" and classes
// never match "/", and "**" between slashes spans folders.
bool wildcard_match(std::string_view pattern, std::string_view text, bool pathname);

}  // namespace zandrel
