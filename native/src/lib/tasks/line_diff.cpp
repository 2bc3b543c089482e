#include "tasks/line_diff.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

namespace zandrel::tasks {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = text[i];
    if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
      lines.push_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < n) lines.push_back(text.substr(start));
  return lines;
}

namespace {

using Index = std::ptrdiff_t;

// Myers' middle-snake divide and conquer over interned lines: O((N+M)D) time, O(N+M) space.
class Myers {
 public:
  Myers(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) : a_(a), b_(b) {}

  std::vector<DiffOp> run() {
    conquer(0, static_cast<Index>(a_.size()), 0, static_cast<Index>(b_.size()));
    return std::move(ops_);
  }

 private:
  void emit(DiffOp::Kind kind, Index old_index, Index new_index, Index length) {
    if (length <= 0) return;
    if (!ops_.empty() && ops_.back().kind == kind) {
      ops_.back().length += static_cast<std::size_t>(length);
      return;
    }
    ops_.push_back({kind, static_cast<std::size_t>(old_index), static_cast<std::size_t>(new_index),
                    static_cast<std::size_t>(length)});
  }

  Index& vf(Index k) { return vf_[static_cast<std::size_t>(k + offset_)]; }
  Index& vb(Index k) { return vb_[static_cast<std::size_t>(k + offset_)]; }

  void conquer(Index a0, Index a1, Index b0, Index b1) {
    Index prefix = 0;
    while (a0 + prefix < a1 && b0 + prefix < b1 && a_[a0 + prefix] == b_[b0 + prefix]) ++prefix;
    emit(DiffOp::Equal, a0, b0, prefix);
    a0 += prefix;
    b0 += prefix;
    Index suffix = 0;
    while (a1 - suffix > a0 && b1 - suffix > b0 && a_[a1 - suffix - 1] == b_[b1 - suffix - 1]) ++suffix;
    a1 -= suffix;
    b1 -= suffix;

    if (a0 == a1 && b0 == b1) {
    } else if (b0 == b1) {
      emit(DiffOp::Delete, a0, b0, a1 - a0);
    } else if (a0 == a1) {
      emit(DiffOp::Insert, a0, b0, b1 - b0);
    } else {
      auto [x, y] = middle_snake(a0, a1, b0, b1);
      conquer(a0, x, b0, y);
      conquer(x, a1, y, b1);
    }
    emit(DiffOp::Equal, a1, b1, suffix);
  }

  // A point on an optimal path that splits the problem into two smaller ones.
  std::pair<Index, Index> middle_snake(Index a0, Index a1, Index b0, Index b1) {
    if (vf_.empty()) {  // sized once, for the whole problem, when a search is first needed
      std::size_t max_d = (a_.size() + b_.size() + 1) / 2 + 1;
      offset_ = static_cast<Index>(max_d);
      vf_.assign(2 * max_d + 2, 0);
      vb_.assign(2 * max_d + 2, 0);
    }
    const Index n = a1 - a0;
    const Index m = b1 - b0;
    const Index delta = n - m;
    const bool odd = (delta & 1) != 0;
    vf(1) = 0;
    vb(1) = 0;
    const Index d_max = (n + m + 1) / 2 + 1;
    for (Index d = 0; d < d_max; ++d) {
      for (Index k = d; k >= -d; k -= 2) {
        Index x = (k == -d || (k != d && vf(k - 1) < vf(k + 1))) ? vf(k + 1) : vf(k - 1) + 1;
        Index y = x - k;
        const Index x0 = x, y0 = y;
        while (x < n && y < m && a_[a0 + x] == b_[b0 + y]) {
          ++x;
          ++y;
        }
        vf(k) = x;
        if (odd && std::abs(k - delta) <= d - 1 && vf(k) + vb(-(k - delta)) >= n) return {a0 + x0, b0 + y0};
      }
      for (Index k = d; k >= -d; k -= 2) {
        Index x = (k == -d || (k != d && vb(k - 1) < vb(k + 1))) ? vb(k + 1) : vb(k - 1) + 1;
        Index y = x - k;
        while (x < n && y < m && a_[a1 - x - 1] == b_[b1 - y - 1]) {
          ++x;
          ++y;
        }
        vb(k) = x;
        if (!odd && std::abs(k - delta) <= d && vb(k) + vf(-(k - delta)) >= n) return {a0 + n - x, b0 + m - y};
      }
    }
    return {a0 + n, b0 + m};  // not reached: the search always meets within d_max
  }

  const std::vector<std::uint32_t>& a_;
  const std::vector<std::uint32_t>& b_;
  Index offset_ = 0;
  std::vector<Index> vf_, vb_;
  std::vector<DiffOp> ops_;
};

// Within each change (the run between two equal runs) the deletions come first.
std::vector<DiffOp> order_changes(std::vector<DiffOp> ops) {
  std::vector<DiffOp> out;
  out.reserve(ops.size());
  std::size_t i = 0;
  while (i < ops.size()) {
    if (ops[i].kind == DiffOp::Equal) {
      out.push_back(ops[i++]);
      continue;
    }
    std::size_t del_start = SIZE_MAX, del_len = 0, ins_start = SIZE_MAX, ins_len = 0;
    std::size_t old_at = ops[i].old_index, new_at = ops[i].new_index;
    for (; i < ops.size() && ops[i].kind != DiffOp::Equal; ++i) {
      if (ops[i].kind == DiffOp::Delete) {
        del_start = std::min(del_start, ops[i].old_index);
        del_len += ops[i].length;
      } else {
        ins_start = std::min(ins_start, ops[i].new_index);
        ins_len += ops[i].length;
      }
    }
    if (del_len) out.push_back({DiffOp::Delete, del_start, new_at, del_len});
    if (ins_len) out.push_back({DiffOp::Insert, del_len ? del_start + del_len : old_at, ins_start, ins_len});
  }
  return out;
}

}  // namespace

std::vector<DiffOp> diff_lines(const std::vector<std::string_view>& old_lines,
                               const std::vector<std::string_view>& new_lines) {
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(old_lines.size() + new_lines.size());
  auto intern = [&](const std::vector<std::string_view>& lines) {
    std::vector<std::uint32_t> out;
    out.reserve(lines.size());
    for (auto line : lines) out.push_back(ids.try_emplace(line, static_cast<std::uint32_t>(ids.size())).first->second);
    return out;
  };
  auto a = intern(old_lines);
  auto b = intern(new_lines);

  // A line that occurs on one side only can never be matched: leave such lines out of the search
  // (the shortest script stays as short) and put them back as deletions and insertions. Two
  // texts without a line in common (every terminator changed, say) then cost linear time.
  std::vector<std::uint8_t> on_side(ids.size(), 0);
  for (auto id : a) on_side[id] |= 1;
  for (auto id : b) on_side[id] |= 2;
  std::vector<std::uint32_t> a_kept, b_kept;
  std::vector<std::size_t> a_at, b_at;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (on_side[a[i]] == 3) {
      a_kept.push_back(a[i]);
      a_at.push_back(i);
    }
  for (std::size_t j = 0; j < b.size(); ++j)
    if (on_side[b[j]] == 3) {
      b_kept.push_back(b[j]);
      b_at.push_back(j);
    }
  if (a_kept.size() == a.size() && b_kept.size() == b.size()) return order_changes(Myers(a, b).run());

  std::vector<DiffOp> ops;
  auto push = [&](DiffOp::Kind kind, std::size_t old_index, std::size_t new_index, std::size_t length) {
    if (length == 0) return;
    if (!ops.empty() && ops.back().kind == kind) {
      ops.back().length += length;
      return;
    }
    ops.push_back({kind, old_index, new_index, length});
  };
  std::size_t old_next = 0, new_next = 0;
  auto match = [&](std::size_t i, std::size_t j) {
    push(DiffOp::Delete, old_next, new_next, i - old_next);
    push(DiffOp::Insert, i, new_next, j - new_next);
    push(DiffOp::Equal, i, j, 1);
    old_next = i + 1;
    new_next = j + 1;
  };
  for (const auto& op : Myers(a_kept, b_kept).run())
    if (op.kind == DiffOp::Equal)
      for (std::size_t k = 0; k < op.length; ++k) match(a_at[op.old_index + k], b_at[op.new_index + k]);
  push(DiffOp::Delete, old_next, new_next, a.size() - old_next);
  push(DiffOp::Insert, a.size(), new_next, b.size() - new_next);
  return order_changes(std::move(ops));
}

namespace {

void append_range(std::string& out, std::size_t start, std::size_t length) {
  if (length == 1) {
    out += std::to_string(start + 1);
    return;
  }
  out += std::to_string(length == 0 ? start : start + 1);
  out += ',';
  out += std::to_string(length);
}

void append_line(std::string& out, char tag, std::string_view line) {
  out += tag;
  out += line;
  if (line.empty() || (line.back() != '\n' && line.back() != '\r')) out += "\n\\ No newline at end of file\n";
}

}  // namespace

LineDiff unified_line_diff(std::string_view old_text, std::string_view new_text, std::string_view old_name,
                           std::string_view new_name, std::size_t context) {
  auto old_lines = split_lines(old_text);
  auto new_lines = split_lines(new_text);
  auto ops = diff_lines(old_lines, new_lines);

  LineDiff result;
  for (const auto& op : ops) {
    if (op.kind == DiffOp::Delete) result.deletions += op.length;
    if (op.kind == DiffOp::Insert) result.additions += op.length;
  }
  if (result.additions == 0 && result.deletions == 0) return result;

  // Trim the leading and trailing equal runs to the context, split at equal runs longer than
  // twice the context.
  if (ops.front().kind == DiffOp::Equal) {
    auto& first = ops.front();
    std::size_t cut = first.length > context ? first.length - context : 0;
    first.old_index += cut;
    first.new_index += cut;
    first.length -= cut;
  }
  if (ops.back().kind == DiffOp::Equal) ops.back().length = std::min(ops.back().length, context);

  std::vector<std::vector<DiffOp>> hunks;
  std::vector<DiffOp> pending;
  for (const auto& op : ops) {
    if (op.kind == DiffOp::Equal && op.length > context * 2) {
      pending.push_back({DiffOp::Equal, op.old_index, op.new_index, context});
      hunks.push_back(std::move(pending));
      std::size_t cut = op.length - context;
      pending = {{DiffOp::Equal, op.old_index + cut, op.new_index + cut, context}};
      continue;
    }
    pending.push_back(op);
  }
  if (!(pending.empty() || (pending.size() == 1 && pending[0].kind == DiffOp::Equal))) hunks.push_back(std::move(pending));

  std::string& out = result.unified;
  out += "--- ";
  out += old_name;
  out += "\n+++ ";
  out += new_name;
  out += '\n';
  for (const auto& hunk : hunks) {
    // A hunk may begin with a zero-length equal run; ranges come from the first and last ops.
    std::size_t old_start = hunk.front().old_index, new_start = hunk.front().new_index;
    const auto& last = hunk.back();
    std::size_t old_end = last.kind == DiffOp::Insert ? last.old_index : last.old_index + last.length;
    std::size_t new_end = last.kind == DiffOp::Delete ? last.new_index : last.new_index + last.length;
    out += "@@ -";
    append_range(out, old_start, old_end - old_start);
    out += " +";
    append_range(out, new_start, new_end - new_start);
    out += " @@\n";
    for (const auto& op : hunk) {
      for (std::size_t k = 0; k < op.length; ++k) {
        switch (op.kind) {
          case DiffOp::Equal: append_line(out, ' ', old_lines[op.old_index + k]); break;
          case DiffOp::Delete: append_line(out, '-', old_lines[op.old_index + k]); break;
          case DiffOp::Insert: append_line(out, '+', new_lines[op.new_index + k]); break;
        }
      }
    }
  }
  return result;
}

}  // namespace zandrel::tasks
