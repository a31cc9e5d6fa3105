/*
 * Evens out an uneven backing by comparing each foreground pixel with the same pixel of a
 * reference picture. MakeCorrectJob turns the record into per-frame constants, CorrectPasses
 * checks the job and describes one pass over it, and CorrectRow then handles a row at a time. For
 * each pixel the coverage of foreground and reference gives a ratio k, and the colour moves by k
 * times the reference's distance from the ideal backing. Rows only read the job and write their
 * own part of the output, so they do not depend on one another.
 */
#include "screen/core/correct.h"

#include "framework/core/black_matte_fit.h"
#include "framework/core/frame.h"
#include "framework/core/numeric.h"

namespace tessamar {

namespace {

// ---- Context ---------------------------------------------------------------

constexpr float kCapFraction = 0.95f;     // caps coverage at 95 % of the backing's
constexpr long double kMinCapBase = 10.0L;
constexpr long double kCoverageScale = 255.0;
constexpr float kFullCoverage = 1.0f;
constexpr uint8_t kOpaque = 255;
constexpr uint8_t kCoverageFourth = 0;

// ---- Pixel helpers ----------------------------------------------------------

inline uint8_t ClampToByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// D - trunc(matteDensity x max(others)) - n, 0 where not above 0, else at
// most trunc(q x D). The two truncations are taken separately.
inline int64_t Coverage(const CorrectConstants& c, const uint8_t* px) {
  // With density 1.0, gloss 0 and capRatio 0.5, a pixel with dominant 200 and others 80 and 61
  // gives m = 200 - 80 = 120. The cap is 100, so the result is 100.
  const int32_t dominant = px[c.dominantByte];
  const int32_t other = px[c.otherByteA] > px[c.otherByteB] ? px[c.otherByteA] : px[c.otherByteB];
  const int64_t m = int64_t{dominant} - cv::TruncToInt(static_cast<long double>(c.matteDensity) * other) - c.gloss;
  if (m <= 0) return 0;
  const int64_t cap = cv::TruncToInt(static_cast<long double>(c.capRatio) * dominant);
  return m < cap ? m : cap;
}

// k = mf / mr in single precision, at most 1; 0 where the reference shows no backing.
inline float CoverageRatio(int64_t foreground, int64_t reference) {
  // A zero reference would divide by zero, and k = 0 makes the caller copy the pixel unchanged.
  // Coverages 60 over 120 give 0.5, while 130 over 120 is held at 1.
  if (reference == 0) return 0.0f;
  const float k = cv::Stored(static_cast<long double>(foreground) / reference);
  return k > kFullCoverage ? kFullCoverage : k;
}

inline void CopyColour(const uint8_t* from, uint8_t* to) {
  to[cv::kBlue] = from[cv::kBlue];
  to[cv::kGreen] = from[cv::kGreen];
  to[cv::kRed] = from[cv::kRed];
}

// out = fg + trunc(k x (backing - ref)) per channel, clamped to 0..255.
inline void ShiftTowardsBacking(const CorrectConstants& c, float k, const uint8_t* fg, const uint8_t* ref,
                                uint8_t* out) {
  for (int b : {cv::kBlue, cv::kGreen, cv::kRed}) {
    // The difference is negative where the reference is brighter than the backing, which darkens
    // the pixel. With k 0.5, backing 200, reference 180 and foreground 100, the result is 110.
    const int32_t difference = c.backing[b] - ref[b];
    out[b] = ClampToByte(int64_t{fg[b]} + cv::TruncToInt(static_cast<long double>(k) * difference));
  }
}

}  // namespace

// ---- Row routine ------------------------------------------------------------

void CorrectRow(const void* jobPointer, int32_t row) {
  const CorrectJob& job = *static_cast<const CorrectJob*>(jobPointer);
  const CorrectConstants& c = job.constants;
  const int32_t width = job.width;
  const size_t rowOffset = cv::RowOffset(width, row);
  const uint8_t* const foreground = job.buffers.foreground + rowOffset;
  const uint8_t* const reference = job.buffers.reference ? job.buffers.reference + rowOffset : nullptr;
  // The reference is optional: without one, or without usable constants, k stays 0 and each
  // pixel's colour is copied.
  const bool corrects = c.hasCoverage && reference != nullptr;
  uint8_t* const output = job.buffers.output + rowOffset;
  // The coverage image is touched only in preview, where CorrectPasses has already refused a null
  // one.
  uint8_t* const coverage = job.mode == CorrectMode::kPreview ? job.buffers.coverage + rowOffset : nullptr;

  for (int32_t x = 0; x < width; ++x) {
    const size_t at = static_cast<size_t>(x) * cv::kBytesPerPixel;
    const uint8_t* fg = foreground + at;
    float k = 0.0f;
    if (corrects) {
      const uint8_t* ref = reference + at;
      k = CoverageRatio(Coverage(c, fg), Coverage(c, ref));
      if (k != 0.0f) ShiftTowardsBacking(c, k, fg, ref, output + at);
    }
    // This complements the shift above, so exactly one of the two writes the colour. It also
    // covers pixels whose ratio came out as 0.
    if (k == 0.0f) CopyColour(fg, output + at);
    output[at + cv::kFourth] = kOpaque;
    if (coverage) {
      // The preview shows k as a grey level: 0.5 gives 127.5, truncated to 127, and 1 gives 255.
      const uint8_t level = ClampToByte(cv::TruncToInt(static_cast<long double>(k) * kCoverageScale));
      coverage[at + cv::kBlue] = coverage[at + cv::kGreen] = coverage[at + cv::kRed] = level;
      coverage[at + cv::kFourth] = kCoverageFourth;
    }
  }
}

// ---- Set-up -----------------------------------------------------------------

CorrectJob MakeCorrectJob(const CntrlRecord& record, CorrectMode mode, const CorrectBuffers& buffers,
                          int32_t width, int32_t height) {
  CorrectJob job{};
  CorrectConstants& c = job.constants;
  cv::ChannelSplit bytes;
  cv::ChannelSplit backing;
  // The first split passes byte positions instead of colour values, so it yields where in a pixel
  // the dominant and other channels lie. The second splits the backing colour by the same
  // screenColor, which keeps both in step. If the first fails, backing is not filled, and
  // hasCoverage keeps it from being used.
  const bool named = cv::SplitByScreenColor(record.screenColor, cv::kRed, cv::kGreen, cv::kBlue, bytes) &&
                     cv::SplitByScreenColor(record.screenColor, record.backingRed, record.backingGreen,
                                            record.backingBlue, backing);
  // A zero dominant is refused because capRatio divides by it.
  c.hasCoverage = named && backing.dominant != 0;
  if (c.hasCoverage) {
    c.dominantByte = static_cast<uint8_t>(bytes.dominant);
    c.otherByteA = static_cast<uint8_t>(bytes.otherA);
    c.otherByteB = static_cast<uint8_t>(bytes.otherB);
    const long double capBase = kCapFraction * cv::MatteValue(backing, record.matteDensity, record.blackGloss);
    // A matte value of 100 with dominant 200 gives 95 / 200 = 0.475. A value of 8 would give 7.6,
    // so the floor of 10 applies and the ratio is 0.05.
    c.capRatio = cv::Stored((capBase > kMinCapBase ? capBase : kMinCapBase) / backing.dominant);
  }
  c.matteDensity = record.matteDensity;
  c.gloss = cv::TruncToInt(record.blackGloss);
  c.backing[cv::kBlue] = record.backingBlue;
  c.backing[cv::kGreen] = record.backingGreen;
  c.backing[cv::kRed] = record.backingRed;
  job.mode = mode;
  job.buffers = buffers;
  job.width = width;
  job.height = height;
  return job;
}

int CorrectPasses(const CorrectJob& job, cv::ZonePass passes[cv::kMaxPasses]) {
  if (!cv::FrameSizeSupported(job.width, job.height) || !job.buffers.foreground || !job.buffers.output) return 0;
  if (job.mode == CorrectMode::kPreview && !job.buffers.coverage) return 0;
  passes[0] = cv::ZonePass{};
  passes[0].processRow = CorrectRow;
  // The pass keeps a pointer to the caller's job, which must stay alive and in place until the
  // rows are done.
  passes[0].job = &job;
  passes[0].height = job.height;
  return 1;
}

}  // namespace tessamar
