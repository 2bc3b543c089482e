#pragma once
// The rules of one ignore file in gitignore syntax: "#" comments, "!" re-includes, a leading or
// inner "/" anchors a pattern to the file's folder, a trailing "/" matches folders only, "*", "?",
// "[...]" and "**" wildcards, "\" escapes. Matching is case-sensitive and byte-wise; within the
// file the last matching line decides.
#include <string>
#include <string_view>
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
    bool basename = false;  // no "/": matched against the entry's name at any depth
  };
  std::vector<Pattern> patterns_;
};

// Gitignore wildcard matching of `text` against `pattern`. With `pathname`, "*", "?" and classes
// never match "/", and "**" between slashes spans folders.
bool wildcard_match(std::string_view pattern, std::string_view text, bool pathname);

}  // namespace zandrel
