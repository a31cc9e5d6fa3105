// Frame lists as render farms hand them to a task's command line:
// "1001-1100", with a step "1001-1100x2" or "1001-1100:2", single frames, and
// comma-separated lists of these ("1,5,10-20").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// The most frames one command renders: a bound on what a typo ("1-1000000000")
// can make the command allocate before it starts.
constexpr int64_t kMaxFramesPerRun = 10000000;
// Frame numbers are 0 .. kMaxFrameNumber.
constexpr int64_t kMaxFrameNumber = 999999999;

// The frames of `text`, ascending. UsageError naming --frames for anything
// else: an empty list or item, a range that runs backwards, a step below 1, a
// frame named twice, numbers past kMaxFrameNumber, more than kMaxFramesPerRun
// frames.
std::vector<int64_t> ParseFrames(const std::string& text);

}  // namespace cli
