#pragma once
// Random lines and random queries for comparing the search's line test with ripgrep's on the same
// file: lines in many scripts (accented Latin, Cyrillic, Greek, CJK, combining marks, digits of
// other scripts, no-break and ideographic spaces, the Kelvin sign, long s, dotted and dotless i,
// titlecase letters) and queries of word boundaries, class escapes, classes, Unicode properties,
// (?i), alternation, anchors and repetition. Shared by the unit test (a fixed list of seeds) and
// the longer run beside the benchmarks.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/test_support.h"
#include "workspace/bench_support.h"
#include "workspace/search.h"
#include "workspace/text_case.h"

namespace zandrel::testing {

class DifferentialGenerator {
 public:
  explicit DifferentialGenerator(unsigned seed) : random_(seed) {}

  // A line of a few words and separators, possibly empty.
  std::string line() {
    static const std::vector<std::string> words = {
        "cafe", "caf\xC3\xA9", "na\xC3\xAFve", "\xC3\x89t\xC3\xA9", "stra\xC3\x9F" "e", "ax", "Ax", "x1", "a_b",
        "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\x96\xD0\x81", "\xD0\xBC\xD0\xB8\xD1\x80",  // привет, ЖЁ, мир
        "\xCE\x94\xCE\xAD\xCE\xBB\xCF\x84\xCE\xB1", "\xCE\xBC\xC2\xB5", "\xCF\x83\xCF\x82\xCE\xA3",            // Δέλτα, μµ, σςΣ
        "\xCE\x9C\xC2\xB5",                                                                                   // Μµ
        "\xE6\x9D\xB1\xE4\xBA\xAC", "\xE3\x82\xBF\xE3\x83\xAF\xE3\x83\xBC",                                  // 東京, タワー
        "e\xCC\x81", "cafe\xCC\x81",                                                                          // combining acute
        "\xD9\xA1\xD9\xA2\xD9\xA3", "x\xE0\xA5\xAB", "12",                                                    // Arabic-Indic, Devanagari digits
        "\xE2\x84\xAA" "elvin", "kelvin", "cla\xC5\xBF\xC5\xBF", "class",                                     // Kelvin sign, long s
        "\xC4\xB0stanbul", "\xC4\xB1rmak", "istanbul", "Irmak",                                               // dotted I, dotless i
        "\xC7\x85" "ungla", "\xC7\x84", "\xC7\x86",                                                           // titlecase DŽ and its cases
        "a", "x", "\xC3\xA9", "_", "-", "(x)", "\xE2\x82\xAC", "\xC2\xB2"};
    static const std::vector<std::string> separators = {
        " ", " ", " ", "", ", ", "-", "\xC2\xA0", "\xE3\x80\x80", "\t", ".", "_"};  // NBSP, ideographic space
    std::string out;
    int count = pick(7);
    for (int i = 0; i < count; ++i) {
      if (i > 0 || pick(4) == 0) out += separators[pick(separators.size())];
      out += words[pick(words.size())];
    }
    if (pick(5) == 0) out += separators[pick(separators.size())];
    return out;
  }

  // A query that both engines are expected to read.
  std::string query() {
    std::string q = pick(3) == 0 ? "(?i)" : "";
    return q + alternation(0);
  }

 private:
  int pick(std::size_t n) { return static_cast<int>(random_() % n); }

  std::string alternation(int depth) {
    std::string out = sequence(depth);
    while (depth < 2 && pick(5) == 0) out += "|" + sequence(depth);
    return out;
  }

  std::string sequence(int depth) {
    std::string out;
    int count = 1 + pick(4);
    for (int i = 0; i < count; ++i) out += piece(depth);
    return out;
  }

  std::string piece(int depth) {
    static const std::vector<std::string> assertions = {"\\b", "\\b", "\\B", "^", "$", "\\A", "\\z"};
    if (pick(4) == 0) return assertions[pick(assertions.size())];
    std::string atom = this->atom(depth);
    static const std::vector<std::string> repetitions = {"*", "+", "?", "{2}", "{1,3}", "{0,2}", "+?", "*?"};
    if (pick(4) == 0) atom += repetitions[pick(repetitions.size())];
    return atom;
  }

  std::string atom(int depth) {
    static const std::vector<std::string> chars = {
        "a", "e", "x", "k", "s", "i", "1", "_", "-", " ", "\xC3\xA9", "\xC3\x89", "\xD0\xB6", "\xD0\x96",
        "\xCE\xB4", "\xCE\x94", "\xC2\xB5", "\xCF\x83", "\xCF\x82", "\xCE\xA3", "\xE2\x84\xAA", "\xC5\xBF", "\xC4\xB0",
        "\xC4\xB1", "I", "\xC7\x85", "\xC7\x86", "\xE6\x9D\xB1", "\xE3\x82\xBF", "\xD9\xA1", "\xCC\x81",
        "\xC2\xA0", "\xE3\x80\x80", "S", "K"};
    static const std::vector<std::string> escapes = {"\\w", "\\W", "\\d", "\\D", "\\s", "\\S", ".",
                                                     "\\p{L}", "\\p{Lu}", "\\p{Ll}", "\\p{Lt}", "\\p{Greek}",
                                                     "\\p{Cyrillic}", "\\p{Latin}", "\\p{Han}", "\\pN", "\\P{L}", "\\pM"};
    static const std::vector<std::string> class_items = {"a-z", "A-Z", "\\w", "\\d", "\\s", "\\W", "_", "-",
                                                         "\xC3\xA9", "\xD0\xB0-\xD1\x8F", "\\p{Greek}", "\\p{Lu}", "0-9"};
    switch (pick(depth < 2 ? 6 : 4)) {
      case 0:
      case 1:
        return chars[pick(chars.size())];
      case 2:
        return escapes[pick(escapes.size())];
      case 3: {
        std::string out = pick(3) == 0 ? "[^" : "[";
        int count = 1 + pick(3);
        for (int i = 0; i < count; ++i) out += class_items[pick(class_items.size())];
        return out + "]";
      }
      case 4:
        return (pick(2) ? "(" : "(?:") + alternation(depth + 1) + ")";
      default:
        return "(?i:" + alternation(depth + 1) + ")";
    }
  }

  std::mt19937 random_;
};

// The numbers of the lines of `file` that ripgrep matches; nothing when it refuses the query.
inline std::optional<std::set<std::size_t>> rg_matching_lines(const std::filesystem::path& file, const std::string& query) {
  std::string output;
  int status = bench::run_program({"rg", "-j1", "--no-ignore", "--no-config", "-n", "--no-heading", "--color", "never",
                                   "-e", query, file.string()},
                                  &output);
  if (status != 0 && status != 1) return std::nullopt;
  std::set<std::size_t> lines;
  for (std::size_t at = 0; at < output.size();) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    lines.insert(std::stoul(output.substr(at, output.find(':', at) - at)));
    at = end + 1;
  }
  return lines;
}

// The numbers of the lines that the search reports for the one file under `root`.
inline std::set<std::size_t> search_matching_lines(const std::filesystem::path& root, const std::string& query) {
  std::set<std::size_t> lines;
  for (const std::string& entry : search_project(root, query)) {
    std::size_t colon = entry.find(':');
    if (entry.ends_with(": filename match") && entry.find(':', colon + 1) == std::string::npos) continue;
    lines.insert(std::stoul(entry.substr(colon + 1)));
  }
  return lines;
}

// Where the search differs from ripgrep on purpose: the query classes, why, and which queries
// belong to them (none: found when ripgrep answers). A query of such a class is not compared.
struct KnownDifference {
  const char* what;
  const char* reason;
  bool (*applies)(std::string_view query);
};

inline const std::vector<KnownDifference>& known_differences() {
  static const std::vector<KnownDifference> list = {
      {"a query that ripgrep refuses (\\C, a repetition whose compiled form exceeds its size limit)",
       "the search reads the common Perl-style syntax as RE2 does; a query that ripgrep refuses is no answer to "
       "compare with",
       nullptr},
      {"a query of white space alone", "the search returns no entry for it, as for an empty query",
       [](std::string_view query) { return trim_unicode_space(query).empty(); }},
      {"word boundaries of an ASCII scope, (?-u:\\b), together with Unicode ones",
       "the search decides Unicode word boundaries on tags that tell Unicode word characters only, so such a query "
       "counts as no expression and takes the plain test on every line",
       [](std::string_view query) { return query.find("(?-u") != std::string_view::npos; }},
      {"class set operations of ripgrep's syntax: \"--\", \"&&\" and \"~~\" inside a class",
       "the search reads the common syntax, where they are characters and ranges",
       [](std::string_view query) {
         return query.find("--") != std::string_view::npos || query.find("&&") != std::string_view::npos ||
                query.find("~~") != std::string_view::npos;
       }},
      {"a ^ after another assertion that holds on an empty line ($, \\B, \\z), as in $^",
       "on an empty line the expression matches, and the search reports the line; ripgrep does not report such an "
       "empty match",
       [](std::string_view query) {
         std::size_t first = std::string_view::npos;
         for (std::string_view assertion : {"$", "\\B", "\\z"}) first = std::min(first, query.find(assertion));
         if (first == std::string_view::npos) return false;
         // The "^" that negates a class is no assertion.
         for (std::size_t at = query.find('^', first); at != std::string_view::npos; at = query.find('^', at + 1))
           if (query[at - 1] != '[') return true;
         return false;
       }},
  };
  return list;
}

inline bool known_difference(std::string_view query) {
  for (const auto& difference : known_differences())
    if (difference.applies && difference.applies(query)) return true;
  return false;
}

// One mismatch between the search and ripgrep, described for a failure message.
struct Mismatch {
  std::string query;
  std::vector<std::string> lines;  // "N: text (search: yes|no, rg: yes|no)"
};

// Writes `count` random lines of `seed` to root/lines.txt and compares `queries` random queries on
// them; the mismatches found, and through `compared` how many queries ripgrep answered.
inline std::vector<Mismatch> compare_with_rg(const std::filesystem::path& root, unsigned seed, int count, int queries,
                                             int* compared = nullptr) {
  DifferentialGenerator generator(seed);
  std::vector<std::string> lines;
  std::string text;
  for (int i = 0; i < count; ++i) {
    lines.push_back(generator.line());
    text += lines.back() + "\n";
  }
  write_file(root / "lines.txt", text);
  std::vector<Mismatch> mismatches;
  for (int q = 0; q < queries; ++q) {
    std::string query = generator.query();
    if (known_difference(query)) continue;
    auto expected = rg_matching_lines(root / "lines.txt", query);
    if (!expected) continue;
    if (compared) ++*compared;
    auto found = search_matching_lines(root, query);
    if (found == *expected) continue;
    Mismatch mismatch{query, {}};
    for (std::size_t n = 1; n <= lines.size(); ++n) {
      bool ours = found.count(n) > 0, theirs = expected->count(n) > 0;
      if (ours != theirs)
        mismatch.lines.push_back(std::to_string(n) + ": \"" + lines[n - 1] + "\" (search: " + (ours ? "yes" : "no") +
                                 ", rg: " + (theirs ? "yes" : "no") + ")");
    }
    mismatches.push_back(std::move(mismatch));
  }
  return mismatches;
}

}  // namespace zandrel::testing
