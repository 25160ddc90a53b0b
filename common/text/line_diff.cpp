#include "common/text/line_diff.h"

#include <algorithm>
#include <cstdint>

namespace text {
namespace {

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

using Lines = std::vector<std::string_view>;

void Append(std::vector<DiffLine>& out, LineChange change, const Lines& lines, std::size_t from,
            std::size_t to) {
  for (std::size_t i = from; i < to; ++i) out.push_back({change, lines[i]});
}

// The middle stretch a[a0, a1) against b[b0, b1) by a longest common
// subsequence; its table holds suffix lengths, so the walk runs forwards.
void DiffMiddle(std::vector<DiffLine>& out, const Lines& a, std::size_t a0, std::size_t a1,
                const Lines& b, std::size_t b0, std::size_t b1, std::size_t max_cells) {
  const std::size_t n = a1 - a0;
  const std::size_t m = b1 - b0;
  if (n == 0 || m == 0 || (n + 1) > max_cells / (m + 1)) {
    Append(out, LineChange::kRemoved, a, a0, a1);
    Append(out, LineChange::kAdded, b, b0, b1);
    return;
  }
  // Lengths fit: the shorter side has at most sqrt(max_cells) lines, but
  // take 32 bits so no bound matters.
  std::vector<std::uint32_t> table((n + 1) * (m + 1), 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& {
    return table[i * (m + 1) + j];
  };
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      at(i, j) =
          a[a0 + i] == b[b0 + j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::size_t i = 0;
  std::size_t j = 0;
  std::vector<DiffLine> added;
  const auto flush_added = [&] {
    out.insert(out.end(), added.begin(), added.end());
    added.clear();
  };
  while (i < n || j < m) {
    if (i < n && j < m && a[a0 + i] == b[b0 + j]) {
      flush_added();
      out.push_back({LineChange::kKept, a[a0 + i]});
      ++i;
      ++j;
    } else if (j < m && (i == n || at(i, j + 1) >= at(i + 1, j))) {
      added.push_back({LineChange::kAdded, b[b0 + j]});
      ++j;
    } else {
      out.push_back({LineChange::kRemoved, a[a0 + i]});
      ++i;
    }
  }
  flush_added();
}

}  // namespace

std::vector<DiffLine> DiffLines(std::string_view before, std::string_view after,
                                std::size_t max_cells) {
  const Lines a = SplitLines(before);
  const Lines b = SplitLines(after);
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  std::vector<DiffLine> out;
  out.reserve(a.size() + b.size() - prefix - suffix);
  Append(out, LineChange::kKept, a, 0, prefix);
  DiffMiddle(out, a, prefix, a.size() - suffix, b, prefix, b.size() - suffix, max_cells);
  Append(out, LineChange::kKept, a, a.size() - suffix, a.size());
  return out;
}

std::vector<DiffHunk> Hunks(const std::vector<DiffLine>& diff, std::size_t context) {
  std::vector<DiffHunk> hunks;
  // Line numbers before each entry of `diff`.
  std::vector<std::size_t> before_at(diff.size() + 1, 1);
  std::vector<std::size_t> after_at(diff.size() + 1, 1);
  for (std::size_t k = 0; k < diff.size(); ++k) {
    before_at[k + 1] = before_at[k] + (diff[k].change != LineChange::kAdded ? 1 : 0);
    after_at[k + 1] = after_at[k] + (diff[k].change != LineChange::kRemoved ? 1 : 0);
  }
  std::size_t k = 0;
  while (k < diff.size()) {
    if (diff[k].change == LineChange::kKept) {
      ++k;
      continue;
    }
    const std::size_t start = k >= context ? k - context : 0;
    // Extend while the next change lies within twice the context.
    std::size_t end = k;
    std::size_t kept_run = 0;
    while (end < diff.size() && kept_run <= 2 * context) {
      kept_run = diff[end].change == LineChange::kKept ? kept_run + 1 : 0;
      ++end;
    }
    // `end` stopped after a run longer than 2 * context, or at the end: keep
    // `context` of the run.
    if (kept_run > 0) end -= kept_run - std::min(kept_run, context);
    DiffHunk hunk{before_at[start], after_at[start],
                  std::vector<DiffLine>(diff.begin() + static_cast<std::ptrdiff_t>(start),
                                        diff.begin() + static_cast<std::ptrdiff_t>(end))};
    hunks.push_back(std::move(hunk));
    k = end;
  }
  return hunks;
}

}  // namespace text
