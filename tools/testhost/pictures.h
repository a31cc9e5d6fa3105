// Pictures the test host hands to plug-ins as frames.
//
// A spec is a PNG file or a pattern: random:WxH:SEED (every byte random, the
// fourth byte too), solid:WxH:R,G,B, or keyed:WxH (a subject on a blue
// backing, moved right by `frameShift` pixels).
#pragma once

#include <string>

#include "tools/testhost/png_files.h"

// False (with a line on standard error) for an unreadable file.
bool LoadPicture(const std::string& spec, int frameShift, cv::Image& image);
