// Clean plates from picture files: PNG through libpng (the bytes `corvaline`
// reads), every other still format through libobs's own image loading (OBS's
// FFmpeg, which libobs loads for itself: the module links no codec library).
#pragma once

#include <string>

#include "hosts/obs/png_file.h"

namespace obs_host {

// The picture as RGBA rows top-down (no alpha: 255). False with `error`
// saying why when the file cannot be read or holds a form the filters do not
// take (more than 8 bits a sample, or larger than kMaxPlatePixels).
bool ReadPlate(const std::string& path, RgbaPicture& picture, std::string& error);

}  // namespace obs_host
