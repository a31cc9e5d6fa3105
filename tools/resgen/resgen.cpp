// Turns the readable pixel-art sources in resources/ into Windows bitmap files
// for the resource compiler.
//
//   corvaline_resgen bitmap ART.txt OUT.bmp [SCALE]
//
// ART.txt: lines "key = R G B" define the palette (one character per key),
// then a line "pixels", then the picture's rows top to bottom, one character
// per pixel. Every pixel is scaled up SCALE times (default 1) and the result is
// written as an uncompressed 24-bit bottom-up BMP.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Art {
  std::map<char, uint32_t> palette;  // 0xRRGGBB
  std::vector<std::string> rows;
};

bool ReadArt(const std::string& path, Art& art, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open";
    return false;
  }
  std::string line;
  bool pixels = false;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!pixels) {
      if (line.empty() || line[0] == '#') continue;
      if (line == "pixels") {
        pixels = true;
        continue;
      }
      std::istringstream s(line);
      char key, eq;
      int r, g, b;
      if (!(s >> key >> eq >> r >> g >> b) || eq != '=') {
        error = "bad palette line " + std::to_string(lineNo);
        return false;
      }
      art.palette[key] = (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
    } else {
      if (!art.rows.empty() && line.size() != art.rows[0].size()) {
        error = "row " + std::to_string(lineNo) + " has a different width";
        return false;
      }
      for (char c : line)
        if (!art.palette.count(c)) {
          error = std::string("unknown key '") + c + "' on line " + std::to_string(lineNo);
          return false;
        }
      art.rows.push_back(line);
    }
  }
  if (art.rows.empty()) {
    error = "no pixels";
    return false;
  }
  return true;
}

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

std::vector<uint8_t> EncodeBmp(const Art& art, int scale) {
  const int width = int(art.rows[0].size()) * scale;
  const int height = int(art.rows.size()) * scale;
  const int stride = (width * 3 + 3) & ~3;
  const uint32_t pixelBytes = uint32_t(stride) * uint32_t(height);
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  Put32(out, 14 + 40 + pixelBytes);
  Put32(out, 0);
  Put32(out, 14 + 40);
  Put32(out, 40);  // BITMAPINFOHEADER
  Put32(out, uint32_t(width));
  Put32(out, uint32_t(height));
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);  // BI_RGB
  Put32(out, pixelBytes);
  Put32(out, 2835);
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  for (int y = height - 1; y >= 0; --y) {  // bottom-up
    const std::string& row = art.rows[size_t(y / scale)];
    for (int x = 0; x < width; ++x) {
      const uint32_t c = art.palette.at(row[size_t(x / scale)]);
      out.push_back(uint8_t(c));
      out.push_back(uint8_t(c >> 8));
      out.push_back(uint8_t(c >> 16));
    }
    for (int p = width * 3; p < stride; ++p) out.push_back(0);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::string(argv[1]) != "bitmap") {
    std::fprintf(stderr, "usage: corvaline_resgen bitmap ART.txt OUT.bmp [SCALE]\n");
    return 2;
  }
  const int scale = argc > 4 ? std::atoi(argv[4]) : 1;
  if (scale < 1) {
    std::fprintf(stderr, "corvaline_resgen: bad scale '%s'\n", argv[4]);
    return 2;
  }
  Art art;
  std::string error;
  if (!ReadArt(argv[2], art, error)) {
    std::fprintf(stderr, "corvaline_resgen: %s: %s\n", argv[2], error.c_str());
    return 1;
  }
  const std::vector<uint8_t> bmp = EncodeBmp(art, scale);
  std::ofstream out(argv[3], std::ios::binary);
  if (!out.write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()))) {
    std::fprintf(stderr, "corvaline_resgen: %s: cannot write\n", argv[3]);
    return 1;
  }
  return 0;
}
