/*
 * Turns the text of a frame list into sorted frame numbers. Each comma-separated item is cut out,
 * parsed into first, last and step, checked, and expanded onto one shared vector. Sorting comes
 * last, so items may stand in any order and duplicates across items end up side by side. Whatever
 * does not fit is thrown as a UsageError, so no partial list is returned.
 */
#include "tools/corvaline/frames.h"

#include <algorithm>

#include "tools/corvaline/cli.h"

namespace cli {

std::vector<int64_t> ParseFrames(const std::string& text) {
  const std::string option = "--frames";
  std::vector<int64_t> frames;
  size_t from = 0;
  for (;;) {
    const size_t comma = text.find(',', from);
    const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    // Catches an empty text as well as a leading, doubled or trailing comma.
    if (item.empty()) throw UsageError(option + ": '" + text + "' has an empty item");
    // FIRST[-LAST[xSTEP|:STEP]]; a part that is missing ("-5", "1-") names the item.
    auto number = [&](const std::string& part, int64_t lo) {
      if (part.empty())
        throw UsageError(option + ": '" + item + "' is not a frame, FIRST-LAST, FIRST-LASTxSTEP or FIRST-LAST:STEP");
      return ParseInteger(option, part, lo, kMaxFrameNumber);
    };
    const size_t dash = item.find('-');
    int64_t first = 0, last = 0, step = 1;
    if (dash == std::string::npos) {
      first = last = number(item, 0);
    } else {
      first = number(item.substr(0, dash), 0);
      std::string rest = item.substr(dash + 1);
      const size_t stepAt = rest.find_first_of("x:");
      if (stepAt != std::string::npos) {
        step = number(rest.substr(stepAt + 1), 1);
        rest = rest.substr(0, stepAt);
      }
      last = number(rest, 0);
      if (last < first) throw UsageError(option + ": '" + item + "' runs backwards");
    }
    // Counted before expanding, against what earlier items left of the limit: 1-10x4 gives 9 / 4 +
    // 1 = 3 frames (1, 5, 9), and LAST itself is skipped when the step misses it.
    if ((last - first) / step + 1 > kMaxFramesPerRun - int64_t(frames.size()))
      throw UsageError(option + ": '" + text + "' has more than " + std::to_string(kMaxFramesPerRun) + " frames");
    for (int64_t f = first; f <= last; f += step) frames.push_back(f);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  std::sort(frames.begin(), frames.end());
  // A frame named twice is a typo in the list, or chunks that overlap: said, not rendered twice.
  const auto twice = std::adjacent_find(frames.begin(), frames.end());
  if (twice != frames.end())
    throw UsageError(option + ": '" + text + "' names frame " + std::to_string(*twice) + " twice");
  return frames;
}

}  // namespace cli
