#pragma once
// Line diff (Myers, linear space, its cost bounded) and its unified-diff text. Lines keep their
// terminators: a line ends after "\n", "\r\n" or a lone "\r"; the last one may have none.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zandrel::tasks {

inline constexpr std::size_t kDiffContextLines = 3;

std::vector<std::string_view> split_lines(std::string_view text);

struct DiffOp {
  enum Kind { Equal, Delete, Insert } kind;
  std::size_t old_index;
  std::size_t new_index;
  std::size_t length;
};

// How much searching a diff took: the steps of the search and the line pairs it compared.
struct DiffCost {
  std::uint64_t steps = 0;
};

// Operations in order; within a change between two equal runs the deletions come first. The
// script is a shortest one unless finding that would take long; it always turns the old lines
// into the new ones.
std::vector<DiffOp> diff_lines(const std::vector<std::string_view>& old_lines,
                               const std::vector<std::string_view>& new_lines, DiffCost* cost = nullptr);

struct LineDiff {
  std::size_t additions = 0;
  std::size_t deletions = 0;
  std::string unified;  // empty when nothing changed
};

LineDiff unified_line_diff(std::string_view old_text, std::string_view new_text, std::string_view old_name,
                           std::string_view new_name, std::size_t context = kDiffContextLines);

}  // namespace zandrel::tasks
