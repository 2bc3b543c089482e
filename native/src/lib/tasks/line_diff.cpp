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

// Myers' middle-snake divide and conquer over line ids, in linear space. Where a split is found
// within `max_cost` steps the script is a shortest one. Past that bound a box is split without a
// shortest path through it: at the lines that occur once on each side of the box, in their
// longest common order, or else at the point that the search has taken furthest. So the cost
// stays near (N+M) * max_cost while the script, though no longer always shortest, still turns
// one side into the other.
class Myers {
 public:
  Myers(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, std::size_t id_count)
      : a_(a), b_(b), id_count_(id_count) {
    const auto size = static_cast<Index>(a.size() + b.size());
    max_cost_ = kMinCost;
    while (max_cost_ * max_cost_ < size) ++max_cost_;
  }

  std::vector<DiffOp> run() {
    conquer(0, static_cast<Index>(a_.size()), 0, static_cast<Index>(b_.size()), true);
    return std::move(ops_);
  }

  std::uint64_t steps() const { return steps_; }

 private:
  static constexpr Index kMinCost = 256;

  struct Split {
    Index x, y;
    bool shortest;  // on a shortest path through the box
  };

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

  // `anchors`: whether a box too costly to search may be split at its unique lines; once that
  // has failed for a box, the parts of that box do not try again.
  void conquer(Index a0, Index a1, Index b0, Index b1, bool anchors) {
    Index prefix = 0;
    while (a0 + prefix < a1 && b0 + prefix < b1 && a_[a0 + prefix] == b_[b0 + prefix]) ++prefix;
    emit(DiffOp::Equal, a0, b0, prefix);
    a0 += prefix;
    b0 += prefix;
    Index suffix = 0;
    while (a1 - suffix > a0 && b1 - suffix > b0 && a_[a1 - suffix - 1] == b_[b1 - suffix - 1]) ++suffix;
    a1 -= suffix;
    b1 -= suffix;
    steps_ += static_cast<std::uint64_t>(prefix + suffix);

    if (a0 == a1 && b0 == b1) {
    } else if (b0 == b1) {
      emit(DiffOp::Delete, a0, b0, a1 - a0);
    } else if (a0 == a1) {
      emit(DiffOp::Insert, a0, b0, b1 - b0);
    } else {
      auto split = middle_snake(a0, a1, b0, b1);
      if (!split.shortest && anchors && split_at_unique_lines(a0, a1, b0, b1)) {
      } else {
        anchors = anchors && split.shortest;
        conquer(a0, split.x, b0, split.y, anchors);
        conquer(split.x, a1, split.y, b1, anchors);
      }
    }
    emit(DiffOp::Equal, a1, b1, suffix);
  }

  // A point on a shortest path that splits the box into two smaller ones, or, when no such point
  // is found within `max_cost_` steps from each end, the point that either end reached furthest.
  Split middle_snake(Index a0, Index a1, Index b0, Index b1) {
    if (vf_.empty()) {  // sized once, when a search is first needed
      offset_ = max_cost_ + 2;
      vf_.assign(static_cast<std::size_t>(2 * offset_ + 1), 0);
      vb_.assign(static_cast<std::size_t>(2 * offset_ + 1), 0);
    }
    const Index n = a1 - a0;
    const Index m = b1 - b0;
    const Index delta = n - m;
    const bool odd = (delta & 1) != 0;
    vf(1) = 0;
    vb(1) = 0;
    const Index d_end = std::min((n + m + 1) / 2 + 1, max_cost_ + 1);
    for (Index d = 0; d < d_end; ++d) {
      steps_ += static_cast<std::uint64_t>(2 * d + 2);
      for (Index k = d; k >= -d; k -= 2) {
        Index x = (k == -d || (k != d && vf(k - 1) < vf(k + 1))) ? vf(k + 1) : vf(k - 1) + 1;
        Index y = x - k;
        const Index x0 = x, y0 = y;
        while (x < n && y < m && a_[a0 + x] == b_[b0 + y]) {
          ++x;
          ++y;
        }
        steps_ += static_cast<std::uint64_t>(x - x0);
        vf(k) = x;
        if (odd && std::abs(k - delta) <= d - 1 && vf(k) + vb(-(k - delta)) >= n)
          return {a0 + x0, b0 + y0, true};
      }
      for (Index k = d; k >= -d; k -= 2) {
        Index x = (k == -d || (k != d && vb(k - 1) < vb(k + 1))) ? vb(k + 1) : vb(k - 1) + 1;
        Index y = x - k;
        const Index x0 = x;
        while (x < n && y < m && a_[a1 - x - 1] == b_[b1 - y - 1]) {
          ++x;
          ++y;
        }
        steps_ += static_cast<std::uint64_t>(x - x0);
        vb(k) = x;
        if (!odd && std::abs(k - delta) <= d && vb(k) + vf(-(k - delta)) >= n)
          return {a0 + n - x, b0 + m - y, true};
      }
    }

    // The bound is reached: the furthest point inside the box on either side's front.
    const Index d = d_end - 1;
    auto inside = [&](Index x, Index k, Index& px, Index& py) {
      px = std::min(x, n);
      py = px - k;
      if (py > m) {
        py = m;
        px = m + k;
      }
      return px >= 0 && py >= 0;
    };
    Index best = -1, bx = 0, by = 0;
    for (Index k = d; k >= -d; k -= 2) {
      Index px, py;
      if (inside(vf(k), k, px, py) && px + py > best) {
        best = px + py;
        bx = px;
        by = py;
      }
    }
    for (Index k = d; k >= -d; k -= 2) {
      Index px, py;
      if (inside(vb(k), k, px, py) && px + py > best) {
        best = px + py;
        bx = n - px;
        by = m - py;
      }
    }
    if ((bx == 0 && by == 0) || (bx == n && by == m)) {  // no progress to split at
      bx = (n + 1) / 2;
      by = 0;
    }
    return {a0 + bx, b0 + by, false};
  }

  // Splits the box at the lines that occur exactly once on each side of it and, among those,
  // at the longest run that keeps its order on both sides; the parts between them are diffed
  // on their own. False, having done nothing, when such lines are too few to shrink the work.
  bool split_at_unique_lines(Index a0, Index a1, Index b0, Index b1) {
    if (count_a_.empty()) {
      count_a_.assign(id_count_, 0);
      count_b_.assign(id_count_, 0);
      at_b_.assign(id_count_, 0);
    }
    for (Index i = a0; i < a1; ++i) ++count_a_[a_[i]];
    for (Index j = b0; j < b1; ++j) {
      ++count_b_[b_[j]];
      at_b_[b_[j]] = static_cast<std::uint32_t>(j);
    }
    std::vector<std::pair<Index, Index>> pairs;  // (old index, new index), in old order
    for (Index i = a0; i < a1; ++i)
      if (count_a_[a_[i]] == 1 && count_b_[a_[i]] == 1) pairs.emplace_back(i, at_b_[a_[i]]);
    for (Index i = a0; i < a1; ++i) count_a_[a_[i]] = 0;
    for (Index j = b0; j < b1; ++j) count_b_[b_[j]] = 0;
    steps_ += static_cast<std::uint64_t>(2 * ((a1 - a0) + (b1 - b0)));

    // Longest run increasing in the new index too (patience sorting).
    std::vector<std::size_t> tails, before(pairs.size(), SIZE_MAX);
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      auto pos = std::lower_bound(tails.begin(), tails.end(), pairs[p].second,
                                  [&](std::size_t t, Index j) { return pairs[t].second < j; });
      if (pos != tails.begin()) before[p] = *(pos - 1);
      if (pos == tails.end()) tails.push_back(p);
      else *pos = p;
    }
    steps_ += static_cast<std::uint64_t>(pairs.size());
    if (tails.empty() || static_cast<Index>(tails.size()) * max_cost_ < (a1 - a0) + (b1 - b0)) return false;
    std::vector<std::pair<Index, Index>> chain;
    for (std::size_t p = tails.back(); p != SIZE_MAX; p = before[p]) chain.push_back(pairs[p]);
    std::reverse(chain.begin(), chain.end());

    Index x = a0, y = b0;
    for (auto [i, j] : chain) {
      conquer(x, i, y, j, true);
      emit(DiffOp::Equal, i, j, 1);
      x = i + 1;
      y = j + 1;
    }
    conquer(x, a1, y, b1, true);
    return true;
  }

  const std::vector<std::uint32_t>& a_;
  const std::vector<std::uint32_t>& b_;
  const std::size_t id_count_;
  Index max_cost_;
  Index offset_ = 0;
  std::vector<Index> vf_, vb_;
  std::vector<std::uint32_t> count_a_, count_b_, at_b_;
  std::vector<DiffOp> ops_;
  std::uint64_t steps_ = 0;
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

// How a line of one side stands towards the other side.
enum Occurs : std::uint8_t { Nowhere, Some, Many };

// A line found many times on the other side, amid lines found nowhere there, is most likely
// not part of a good match either (a brace or a blank line of rewritten code): it is left out
// of the search as well, so that a large rewrite costs little. Looked at within 100 lines either
// way, up to the nearest line that is found a few times.
bool amid_unmatched(const std::vector<Occurs>& occurs, std::size_t i) {
  constexpr std::size_t kWindow = 100;
  std::size_t nowhere_before = 0, many = 1, nowhere_after = 0;
  for (std::size_t r = 1; r <= kWindow && r <= i && occurs[i - r] != Some; ++r)
    ++(occurs[i - r] == Nowhere ? nowhere_before : many);
  if (nowhere_before == 0) return false;
  for (std::size_t r = 1; r <= kWindow && i + r < occurs.size() && occurs[i + r] != Some; ++r)
    ++(occurs[i + r] == Nowhere ? nowhere_after : many);
  if (nowhere_after == 0) return false;
  return many * 4 < many + nowhere_before + nowhere_after;
}

// Which lines of `side` take part in the search: those found on the other side, except, in a
// large rewrite (as many lines found nowhere there as a frequent line occurs), the very frequent
// ones that stand amid lines found nowhere there. A small change keeps them all, so its script
// stays a shortest one.
std::vector<bool> searched_lines(const std::vector<std::uint32_t>& side, const std::vector<std::uint32_t>& other_count) {
  std::size_t many = 256;
  while (many * many < side.size() && many < 1024) ++many;
  std::vector<Occurs> occurs(side.size());
  for (std::size_t i = 0; i < side.size(); ++i) {
    auto count = other_count[side[i]];
    occurs[i] = count == 0 ? Nowhere : count >= many ? Many : Some;
  }
  const bool rewrite = static_cast<std::size_t>(std::count(occurs.begin(), occurs.end(), Nowhere)) >= many;
  std::vector<bool> searched(side.size());
  for (std::size_t i = 0; i < side.size(); ++i)
    searched[i] = occurs[i] == Some || (occurs[i] == Many && !(rewrite && amid_unmatched(occurs, i)));
  return searched;
}

}  // namespace

std::vector<DiffOp> diff_lines(const std::vector<std::string_view>& old_lines,
                               const std::vector<std::string_view>& new_lines, DiffCost* cost) {
  // Equal lines get equal small ids.
  std::unordered_map<std::string_view, std::uint32_t> table;
  table.reserve(old_lines.size() + new_lines.size());
  auto ids = [&table](const std::vector<std::string_view>& lines) {
    std::vector<std::uint32_t> out;
    out.reserve(lines.size());
    for (auto line : lines) out.push_back(table.try_emplace(line, static_cast<std::uint32_t>(table.size())).first->second);
    return out;
  };
  const auto a_all = ids(old_lines);
  const auto b_all = ids(new_lines);

  // The common start and end are equal as they stand; the rest is searched.
  std::size_t head = 0;
  while (head < a_all.size() && head < b_all.size() && a_all[head] == b_all[head]) ++head;
  std::size_t tail = 0;
  while (tail < a_all.size() - head && tail < b_all.size() - head &&
         a_all[a_all.size() - 1 - tail] == b_all[b_all.size() - 1 - tail])
    ++tail;
  const std::vector<std::uint32_t> a(a_all.begin() + static_cast<Index>(head), a_all.end() - static_cast<Index>(tail));
  const std::vector<std::uint32_t> b(b_all.begin() + static_cast<Index>(head), b_all.end() - static_cast<Index>(tail));

  // A line that occurs on one side only can never be matched: leave such lines out of the search
  // (the shortest script stays as short) and put them back as deletions and insertions. Two
  // texts without a line in common (every terminator changed, say) then cost linear time.
  std::vector<std::uint32_t> count_a(table.size(), 0), count_b(table.size(), 0);
  for (auto id : a) ++count_a[id];
  for (auto id : b) ++count_b[id];
  const auto a_searched = searched_lines(a, count_b);
  const auto b_searched = searched_lines(b, count_a);
  std::vector<std::uint32_t> a_kept, b_kept;
  std::vector<std::size_t> a_at, b_at;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a_searched[i]) {
      a_kept.push_back(a[i]);
      a_at.push_back(head + i);
    }
  for (std::size_t j = 0; j < b.size(); ++j)
    if (b_searched[j]) {
      b_kept.push_back(b[j]);
      b_at.push_back(head + j);
    }

  std::vector<DiffOp> ops;
  auto push = [&](DiffOp::Kind kind, std::size_t old_index, std::size_t new_index, std::size_t length) {
    if (length == 0) return;
    if (!ops.empty() && ops.back().kind == kind) {
      ops.back().length += length;
      return;
    }
    ops.push_back({kind, old_index, new_index, length});
  };
  push(DiffOp::Equal, 0, 0, head);
  std::size_t old_next = head, new_next = head;
  auto match = [&](std::size_t i, std::size_t j, std::size_t length) {
    push(DiffOp::Delete, old_next, new_next, i - old_next);
    push(DiffOp::Insert, i, new_next, j - new_next);
    push(DiffOp::Equal, i, j, length);
    old_next = i + length;
    new_next = j + length;
  };
  Myers myers(a_kept, b_kept, table.size());
  for (const auto& op : myers.run())
    if (op.kind == DiffOp::Equal)
      for (std::size_t k = 0; k < op.length; ++k) match(a_at[op.old_index + k], b_at[op.new_index + k], 1);
  match(a_all.size() - tail, b_all.size() - tail, tail);
  if (cost) cost->steps = myers.steps();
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
