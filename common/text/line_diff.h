// Line by line differences between two texts, as a reader compares two
// versions of a document: the lines kept, removed and added, and the changed
// stretches with a few kept lines around them.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace text {

enum class LineChange { kKept, kRemoved, kAdded };

// One line of either text, without its line break ("\r\n" or "\n"); the
// view points into the text it came from.
struct DiffLine {
  LineChange change = LineChange::kKept;
  std::string_view text;
  friend bool operator==(const DiffLine&, const DiffLine&) = default;
};

// Every line of both texts: those of a longest common subsequence kept, the
// others removed (from `before`) or added (from `after`), removals first
// within a changed stretch. A changed stretch too large to compare line by
// line (past `max_cells` line pairs) is given as all removed, then all added,
// so the work stays bounded.
std::vector<DiffLine> DiffLines(std::string_view before, std::string_view after,
                                std::size_t max_cells = 4'000'000);

// A changed stretch with up to `context` kept lines on either side; the line
// numbers (from 1) are where it starts in each text.
struct DiffHunk {
  std::size_t before_line = 1;
  std::size_t after_line = 1;
  std::vector<DiffLine> lines;
  friend bool operator==(const DiffHunk&, const DiffHunk&) = default;
};

// The hunks of `diff`; stretches whose context would touch are one hunk. No
// change gives no hunk.
std::vector<DiffHunk> Hunks(const std::vector<DiffLine>& diff, std::size_t context = 3);

}  // namespace text
