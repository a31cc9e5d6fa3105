// Turns the readable pixel-art sources in hosts/windows/resources/ into Windows bitmap,
// icon and cursor files for the resource compiler.
//
//   corvaline_resgen bitmap ART.txt OUT.bmp [SCALE]
//   corvaline_resgen icon ART.txt OUT.ico
//   corvaline_resgen cursor ART.txt OUT.cur
//
// ART.txt, line by line ('#' starts a comment line before the pixels):
//   key = R G B        a palette entry (one character per key)
//   key = none         a transparent key (icons and cursors only)
//   scale X [Y]        every cell becomes X by Y pixels (Y defaults to X)
//   hotspot X Y        a cursor's hot spot, in output pixels
//   pixels             the picture's rows follow, top to bottom, one
//                      character per cell, all of the same width
//   end                ends the rows (optional at the end of the file)
// After "end", overlay lines draw text with a built-in 5 x 7 capital font:
//   text X Y KEY SIZE the text to draw
// at output pixel X, Y (top-left), each font dot SIZE pixels square.
//
// Bitmaps are written as uncompressed 24-bit bottom-up BMP files (SCALE
// multiplies the file's own scale). Icons and cursors hold one 32-bit image
// with an alpha channel and the matching AND mask.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads a text picture into an Art, expands it to a Picture of output pixels, and encodes that as
// the bytes of a bitmap, icon or cursor file. ReadArt rejects unknown keys, uneven rows and
// characters without a glyph, and Render relies on this when it looks up colours and glyphs
// unchecked. The encoders append to a byte vector in memory, and main opens the output only after
// encoding has succeeded, so a bad source leaves an existing output file as it was.
constexpr uint32_t kTransparent = 0xFF000000u;  // no colour of 0xRRGGBB has these bits

// Position and size count output pixels, not cells, so neither the file's scale nor the command
// line's SCALE moves or enlarges the text.
struct Overlay {
  int x = 0, y = 0, size = 1;
  char key = ' ';
  std::string text;
};

// After ReadArt succeeds there is at least one row, the rows share one non-zero width, and each
// character in them, like each overlay's key, has a palette entry.
struct Art {
  std::map<char, uint32_t> palette;  // 0xRRGGBB, or kTransparent
  std::vector<std::string> rows;
  int scaleX = 1, scaleY = 1;
  int hotX = 0, hotY = 0;
  std::vector<Overlay> overlays;
};

// ---- the built-in font --------------------------------------------------

struct Glyph {
  char c;
  // Top to bottom; '#' is a set dot, and any other character leaves the picture beneath unchanged.
  const char* rows[7];
};

// Capitals, digits and the punctuation the splash and logo need.
const Glyph kFont[] = {
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'&', {".##..", "#..#.", "#.#..", ".#...", "#.#.#", "#..#.", ".##.#"}},
    {'(', {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}},
    {')', {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {'/', {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."}},
    {'\'', {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
};
constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;
// One empty dot column separates neighbouring characters: at size 2 each character starts 12
// pixels after the one before.
constexpr int kGlyphAdvance = kGlyphWidth + 1;

// Lower-case letters share the capitals' glyphs, so 'a' draws as 'A'. Null means the font lacks
// the character, which ParseOverlay turns into an error.
const Glyph* FindGlyph(char c) {
  if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  for (const Glyph& g : kFont)
    if (g.c == c) return &g;
  return nullptr;
}

// ---- reading ------------------------------------------------------------

bool ParsePaletteLine(const std::string& line, Art& art) {
  std::istringstream s(line);
  char key, eq;
  if (!(s >> key >> eq) || eq != '=') return false;
  std::string first;
  if (!(s >> first)) return false;
  if (first == "none") {
    art.palette[key] = kTransparent;
    return true;
  }
  int r = std::atoi(first.c_str()), g, b;
  if (!(s >> g >> b)) return false;
  if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255) return false;
  art.palette[key] = (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
  return true;
}

// Adds the overlay only after every check has passed. "text 10 20 w 2 HELLO" puts HELLO at 10, 20
// in the colour of key 'w', with dots 2 pixels square.
bool ParseOverlay(const std::string& line, Art& art) {
  std::istringstream s(line);
  std::string word;
  Overlay o;
  if (!(s >> word) || word != "text" || !(s >> o.x >> o.y >> o.key >> o.size) || o.size < 1) return false;
  std::getline(s, o.text);
  // Drops the blanks between the size and the text but keeps trailing ones. Text of blanks alone
  // becomes empty and draws nothing.
  const size_t start = o.text.find_first_not_of(' ');
  o.text = start == std::string::npos ? std::string() : o.text.substr(start);
  // A key set to none is accepted too; its dots then make the picture transparent where they fall.
  if (!art.palette.count(o.key)) return false;
  // Render uses FindGlyph's result without a null test, so a character the font lacks has to be
  // refused here.
  for (char c : o.text)
    if (!FindGlyph(c)) return false;
  art.overlays.push_back(o);
  return true;
}

// Reads the file in one pass. On failure, error holds the reason and art may be partly filled, so
// the caller must not use it.
bool ReadArt(const std::string& path, Art& art, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open";
    return false;
  }
  // The parts only move forward: after "pixels" no palette, scale or hotspot line is recognised,
  // and after "end" only text lines are.
  enum { kHeader, kPixels, kOverlays } part = kHeader;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // Files with Windows line endings leave a '\r' behind, which would otherwise count as one more
    // cell in each row and keep "pixels" and "end" from matching.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string where = " on line " + std::to_string(lineNo);
    if (part == kHeader) {
      if (line.empty() || line[0] == '#') continue;
      if (line == "pixels") {
        part = kPixels;
        continue;
      }
      std::istringstream s(line);
      std::string word;
      s >> word;
      if (word == "scale") {
        if (!(s >> art.scaleX) || art.scaleX < 1) {
          error = "bad scale" + where;
          return false;
        }
        // Without a second number the read fails and X is used for both: "scale 3" makes cells of
        // 3 by 3 pixels.
        if (!(s >> art.scaleY)) art.scaleY = art.scaleX;
        if (art.scaleY < 1) {
          error = "bad scale" + where;
          return false;
        }
      } else if (word == "hotspot") {
        // Only negative values can be refused here, as the picture's size is not yet known; main
        // compares the hot spot with the width and height later.
        if (!(s >> art.hotX >> art.hotY) || art.hotX < 0 || art.hotY < 0) {
          error = "bad hotspot" + where;
          return false;
        }
      } else if (!ParsePaletteLine(line, art)) {
        error = "bad palette line" + where;
        return false;
      }
    } else if (part == kPixels) {
      // Unlike the other two parts, this one skips neither blank lines nor lines starting with
      // '#': whatever is not "end" is taken as a row.
      if (line == "end") {
        part = kOverlays;
        continue;
      }
      // The first row sets the width that all later rows must match.
      if (!art.rows.empty() && line.size() != art.rows[0].size()) {
        error = "row" + where + " has a different width";
        return false;
      }
      for (char c : line)
        if (!art.palette.count(c)) {
          error = std::string("unknown key '") + c + "'" + where;
          return false;
        }
      art.rows.push_back(line);
    } else {
      if (line.empty() || line[0] == '#') continue;
      if (!ParseOverlay(line, art)) {
        error = "bad text line" + where;
        return false;
      }
    }
  }
  // Checking the first row is enough, since the others have its width. This also catches a file
  // that never reaches "pixels".
  if (art.rows.empty() || art.rows[0].empty()) {
    error = "no pixels";
    return false;
  }
  return true;
}

// ---- the picture ---------------------------------------------------------

struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // top-down, 0xRRGGBB or kTransparent
  // Does no range check; callers must keep x and y inside the picture.
  uint32_t& at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Paints the enlarged cells first, then the overlays in file order, so text covers the cells and
// later text covers earlier text. Needs an art that ReadArt has accepted.
Picture Render(const Art& art, int extraScale) {
  Picture p;
  // Both scales multiply: a row of 10 cells with scale 3 and an extraScale of 2 becomes 60 pixels
  // wide.
  const int sx = art.scaleX * extraScale, sy = art.scaleY * extraScale;
  p.width = int(art.rows[0].size()) * sx;
  p.height = int(art.rows.size()) * sy;
  p.pixels.resize(size_t(p.width) * size_t(p.height));
  // Integer division maps each output pixel back to its cell: with sx = 3, pixels 0 to 2 read cell
  // 0 and pixels 3 to 5 read cell 1.
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.at(x, y) = art.palette.at(art.rows[size_t(y / sy)][size_t(x / sx)]);
  for (const Overlay& o : art.overlays) {
    const uint32_t colour = art.palette.at(o.key);
    for (size_t i = 0; i < o.text.size(); ++i) {
      const Glyph* g = FindGlyph(o.text[i]);
      for (int gy = 0; gy < kGlyphHeight; ++gy)
        for (int gx = 0; gx < kGlyphWidth; ++gx) {
          if (g->rows[gy][gx] != '#') continue;
          for (int dy = 0; dy < o.size; ++dy)
            for (int dx = 0; dx < o.size; ++dx) {
              // For the second character (i = 1), dot column 2, size 2 and o.x = 10, this gives 10
              // + (6 + 2) * 2 = 26, and 27 for the dot's second pixel.
              const int x = o.x + (int(i) * kGlyphAdvance + gx) * o.size + dx;
              const int y = o.y + gy * o.size + dy;
              // Text may run over any edge, or start at a negative position; what lies outside is
              // cut off.
              if (x >= 0 && x < p.width && y >= 0 && y < p.height) p.at(x, y) = colour;
            }
        }
    }
  }
  return p;
}

// ---- file formats ----------------------------------------------------------

void Put8(std::vector<uint8_t>& v, uint32_t x) { v.push_back(uint8_t(x)); }
// Low byte first, as these formats require, whatever the byte order of the machine running the
// tool: 0x1234 is written as 34 12.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  Put8(v, x & 0xFF);
  Put8(v, (x >> 8) & 0xFF);
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// Shared by both formats. The positive height declares the rows bottom-up, so both encoders must
// write the last row first.
void PutInfoHeader(std::vector<uint8_t>& out, int width, int height, int bits, uint32_t imageBytes) {
  Put32(out, 40);  // BITMAPINFOHEADER
  Put32(out, uint32_t(width));
  Put32(out, uint32_t(height));
  Put16(out, 1);
  Put16(out, uint32_t(bits));
  Put32(out, 0);  // BI_RGB
  Put32(out, imageBytes);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
}

// Fails at the first transparent pixel, leaving out partly filled; the caller must then discard
// it.
bool EncodeBmp(const Picture& p, std::vector<uint8_t>& out, std::string& error) {
  // Each row is padded to a multiple of 4 bytes: 5 pixels take 15 bytes, so the stride is 16.
  const int stride = (p.width * 3 + 3) & ~3;
  const uint32_t pixelBytes = uint32_t(stride) * uint32_t(p.height);
  out.push_back('B');
  out.push_back('M');
  Put32(out, 14 + 40 + pixelBytes);
  Put32(out, 0);
  // The pixels start right after the two headers, at byte 54; a change in header size must be made
  // here and in the file size above.
  Put32(out, 14 + 40);
  PutInfoHeader(out, p.width, p.height, 24, pixelBytes);
  for (int y = p.height - 1; y >= 0; --y) {  // bottom-up
    for (int x = 0; x < p.width; ++x) {
      const uint32_t c = p.pixels[size_t(y) * size_t(p.width) + size_t(x)];
      if (c == kTransparent) {
        error = "a bitmap has no transparent pixels";
        return false;
      }
      // Stored as blue, green, red: blue is the low byte of 0xRRGGBB, and Put8 keeps only the low
      // 8 bits of each shifted value.
      Put8(out, c);
      Put8(out, c >> 8);
      Put8(out, c >> 16);
    }
    for (int pad = p.width * 3; pad < stride; ++pad) Put8(out, 0);
  }
  return true;
}

// One-image icon or cursor file: the directory, then a 32-bit image with
// alpha (height doubled for the AND mask that follows the colours).
std::vector<uint8_t> EncodeIconFile(const Picture& p, bool cursor, int hotX, int hotY) {
  // The mask has one bit per pixel, with rows rounded up to whole 32-bit words: a width of 48
  // needs 2 words, so 8 bytes.
  const int maskStride = ((p.width + 31) / 32) * 4;
  const uint32_t colourBytes = uint32_t(p.width) * uint32_t(p.height) * 4;
  const uint32_t maskBytes = uint32_t(maskStride) * uint32_t(p.height);
  const uint32_t imageBytes = 40 + colourBytes + maskBytes;
  std::vector<uint8_t> out;
  Put16(out, 0);
  Put16(out, cursor ? 2 : 1);
  Put16(out, 1);
  // The directory has a single byte for each side, in which 0 stands for 256. main refuses
  // anything larger before calling this.
  Put8(out, p.width >= 256 ? 0 : uint32_t(p.width));
  Put8(out, p.height >= 256 ? 0 : uint32_t(p.height));
  Put8(out, 0);  // no palette
  Put8(out, 0);
  Put16(out, cursor ? uint32_t(hotX) : 1);   // planes, or the hot spot's x
  Put16(out, cursor ? uint32_t(hotY) : 32);  // bits, or the hot spot's y
  Put32(out, imageBytes);
  // Offset of the image: the 6-byte directory header plus its single 16-byte entry.
  Put32(out, 6 + 16);
  PutInfoHeader(out, p.width, p.height * 2, 32, colourBytes + maskBytes);
  for (int y = p.height - 1; y >= 0; --y)
    for (int x = 0; x < p.width; ++x) {
      const uint32_t c = p.pixels[size_t(y) * size_t(p.width) + size_t(x)];
      if (c == kTransparent) {
        // Zero colour and alpha here go with a set bit in the mask below, so both ways of drawing
        // the image let the background show through.
        Put32(out, 0);
      } else {
        // Palette colours leave the top byte clear, so this adds full opacity; low byte first, it
        // comes out as blue, green, red, alpha.
        Put32(out, 0xFF000000u | c);
      }
    }
  // The mask follows the colours in the same bottom-up row order; a different order would flip the
  // transparent areas against the picture.
  for (int y = p.height - 1; y >= 0; --y) {
    std::vector<uint8_t> row(size_t(maskStride), 0);
    // The leftmost pixel is a byte's highest bit: x = 10 sets 0x20 in byte 1. Opaque pixels and
    // the padding stay 0.
    for (int x = 0; x < p.width; ++x)
      if (p.pixels[size_t(y) * size_t(p.width) + size_t(x)] == kTransparent) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

int Usage() {
  std::fprintf(stderr,
               "usage: corvaline_resgen bitmap ART.txt OUT.bmp [SCALE]\n"
               "       corvaline_resgen icon ART.txt OUT.ico\n"
               "       corvaline_resgen cursor ART.txt OUT.cur\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string kind = argv[1];
  if (kind != "bitmap" && kind != "icon" && kind != "cursor") return Usage();
  // Only bitmaps take a scale; for the other kinds a fifth argument is ignored. atoi gives 0 for
  // text that is not a number, which the test below refuses.
  const int scale = kind == "bitmap" && argc > 4 ? std::atoi(argv[4]) : 1;
  if (scale < 1) {
    // argv[4] exists here, because the scale can be below 1 only when it was read from that
    // argument.
    std::fprintf(stderr, "corvaline_resgen: bad scale '%s'\n", argv[4]);
    return 2;
  }
  Art art;
  std::string error;
  if (!ReadArt(argv[2], art, error)) {
    std::fprintf(stderr, "corvaline_resgen: %s: %s\n", argv[2], error.c_str());
    return 1;
  }
  const Picture picture = Render(art, scale);
  std::vector<uint8_t> bytes;
  if (kind == "bitmap") {
    if (!EncodeBmp(picture, bytes, error)) {
      std::fprintf(stderr, "corvaline_resgen: %s: %s\n", argv[2], error.c_str());
      return 1;
    }
  } else {
    // The sides and the hot spot are compared in output pixels, after scaling. An art without a
    // hotspot line keeps 0, 0, which passes for any picture.
    if (picture.width > 256 || picture.height > 256 || art.hotX >= picture.width || art.hotY >= picture.height) {
      std::fprintf(stderr, "corvaline_resgen: %s: icons and cursors are at most 256 pixels, hot spot inside\n",
                   argv[2]);
      return 1;
    }
    bytes = EncodeIconFile(picture, kind == "cursor", art.hotX, art.hotY);
  }
  // Binary mode matters on Windows, where text mode would put a carriage return before each byte
  // of value 10 and shift everything after it.
  std::ofstream out(argv[3], std::ios::binary);
  // A file that could not be opened is caught here too, since writing to a failed stream fails as
  // well.
  if (!out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()))) {
    std::fprintf(stderr, "corvaline_resgen: %s: cannot write\n", argv[3]);
    return 1;
  }
  return 0;
}
