// Shared pieces of the kernel checks: the kernels to compare with the scalar
// reference, the frame widths, a seeded generator, frames that mix a
// backing-like colour with arbitrary pixels, and the record values that
// typed and foreign records hold.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "framework/cpu_features.h"
#include "framework/image.h"
#include "framework/record_fields.h"

namespace checkasm {

// Every vector kernel this build contains and this CPU runs.
inline std::vector<cv::Kernel> VectorKernels() {
  std::vector<cv::Kernel> kernels;
  for (cv::Kernel k : {cv::Kernel::kSse2, cv::Kernel::kAvx2})
    if (cv::KernelAvailable(k)) kernels.push_back(k);
  return kernels;
}

// Odd and even widths 1..67 (every tail length of both lane counts, rows
// shorter than one block) and a few wide rows.
inline std::vector<int32_t> Widths() {
  std::vector<int32_t> widths;
  for (int32_t w = 1; w <= 67; ++w) widths.push_back(w);
  for (int32_t w : {256, 721, 1001, 1920}) widths.push_back(w);
  return widths;
}

struct Rng {
  uint64_t state;
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint32_t>(n)); }
  int Between(int low, int high) { return low + Below(high - low + 1); }
  bool OneIn(int n) { return Below(n) == 0; }
  float Uniform(float low, float high) { return low + (high - low) * (static_cast<float>(Next() >> 8) / 16777216.0f); }
};

// Where a record comes from: the dialog's slider range around the factory
// values, values typed into the number boxes, foreign files (any bit
// pattern of a field), non-finite values.
enum class RecordKind { kFactoryBased, kTyped, kForeign, kNonFinite, kCount };
inline const char* KindName(RecordKind k) {
  switch (k) {
    case RecordKind::kFactoryBased: return "factory-based";
    case RecordKind::kTyped: return "typed";
    case RecordKind::kForeign: return "foreign";
    default: return "non-finite";
  }
}
inline RecordKind KindOf(int trial) { return static_cast<RecordKind>(trial % static_cast<int>(RecordKind::kCount)); }

// A float as a foreign file might hold it: any bit pattern.
inline float AnyFloat(Rng& rng) {
  const uint32_t bits = rng.Next() ^ (rng.Next() << 16);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline float NonFinite(Rng& rng) {
  const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 3e38f, -3e38f, 1e-40f};
  return values[rng.Below(6)];
}

// A value typed into a number box: beyond the slider's range, 0..999 and
// a few negative or fractional ones.
inline float Typed(Rng& rng) {
  switch (rng.Below(4)) {
    case 0: return static_cast<float>(rng.Below(1000));
    case 1: return -static_cast<float>(rng.Below(1000));
    case 2: return rng.Uniform(-5.0f, 5.0f);
    default: return rng.Uniform(0.0f, 999.0f);
  }
}

inline int16_t AnyInt16(Rng& rng) { return static_cast<int16_t>(rng.Next()); }

// The offsets of every float field of a record, from its field table (so a
// field added to the record's field list is covered too).
inline std::vector<uint16_t> FloatFields(const cv::RecordFieldTable& table) {
  std::vector<uint16_t> offsets;
  for (int i = 0; i < table.count; ++i)
    if (table.fields[i].type == cv::FieldType::kFloat32) offsets.push_back(table.fields[i].offset);
  return offsets;
}

// Stores `value` into one of `fields` (FloatFields), picked at random.
template <class Record>
void SetAnyFloatField(Rng& rng, const std::vector<uint16_t>& fields, Record& record, float value) {
  cv::WriteFloatField(reinterpret_cast<uint8_t*>(&record), fields[static_cast<size_t>(rng.Below(int(fields.size())))],
                      value);
}

inline uint8_t Byte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// A frame of `colour` with noise, mixed with arbitrary pixels, dark ones and
// runs of the colour; fourth bytes arbitrary (external mattes).
inline cv::Image MixedFrame(Rng& rng, int32_t width, int32_t height, const int colour[3], int noise) {
  cv::Image image(width, height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int pick = rng.Below(8);
      const int fourth = rng.OneIn(3) ? (rng.OneIn(2) ? 255 : 0) : rng.Below(256);
      if (pick < 4) {
        const int shade = rng.Below(noise + 1);
        image.Set(x, y, Byte(colour[0] - shade + rng.Between(-noise, noise)),
                  Byte(colour[1] - shade + rng.Between(-noise, noise)),
                  Byte(colour[2] - shade + rng.Between(-noise, noise)), fourth);
      } else if (pick == 4) {
        image.Set(x, y, rng.Below(40), rng.Below(40), rng.Below(40), fourth);
      } else {
        image.Set(x, y, rng.Below(256), rng.Below(256), rng.Below(256), fourth);
      }
    }
  return image;
}

// A 16-bit frame from an 8-bit one: widened (v x 257), every sample then
// moved off the multiples of 257 at random (black up, not below 0).
inline cv::DeepImage Deepened(Rng& rng, const cv::Image& frame) {
  cv::DeepImage deep = cv::Widened(frame);
  for (uint16_t& v : deep.samples) {
    const int moved = int(v) + rng.Below(257) - 128 + 128 * (v == 0);
    v = static_cast<uint16_t>(moved > 65535 ? 65535 : moved);
  }
  return deep;
}

// A frame filled with bytes the routine under test must overwrite or leave.
inline cv::Image Garbage(uint32_t seed, int32_t width, int32_t height) {
  Rng rng{seed};
  cv::Image image(width, height);
  for (uint8_t& b : image.pixels) b = static_cast<uint8_t>(rng.Next());
  return image;
}

// First differing byte of two buffers as "pixel (x, y) byte b", or "".
inline std::string FirstDifference(const cv::Image& a, const cv::Image& b) {
  for (size_t i = 0; i < a.pixels.size(); ++i)
    if (a.pixels[i] != b.pixels[i]) {
      const size_t pixel = i / 4;
      return "pixel (" + std::to_string(pixel % a.width) + ", " + std::to_string(pixel / a.width) + ") byte " +
             std::to_string(i % 4) + ": " + std::to_string(a.pixels[i]) + " vs " + std::to_string(b.pixels[i]);
    }
  return "";
}

// Tally of which records took which path, printed by each check.
struct PathTally {
  int vector[static_cast<int>(RecordKind::kCount)] = {};
  int scalar[static_cast<int>(RecordKind::kCount)] = {};
  void Add(RecordKind kind, bool vectorPath) { (vectorPath ? vector : scalar)[static_cast<int>(kind)]++; }
  std::string Text() const {
    std::string s;
    for (int k = 0; k < static_cast<int>(RecordKind::kCount); ++k)
      s += std::string(KindName(static_cast<RecordKind>(k))) + ": " + std::to_string(vector[k]) + " vector, " +
           std::to_string(scalar[k]) + " scalar; ";
    return s;
  }
};

// One record's frames through the scalar kernel and each of `kernels`: every
// image a kernel's run gives must equal the scalar run's, byte for byte.
// `run(kernel, used)` renders with `kernel`, returns its output images and
// says in `used` which kernel took the record; with `vectorExpected`, each
// vector kernel must take it. `frame` names the case in failures.
template <class Run>
void CompareWithScalar(const std::vector<cv::Kernel>& kernels, RecordKind kind, const std::string& frame,
                       bool vectorExpected, PathTally& tally, Run run) {
  cv::Kernel used;
  const std::vector<cv::Image> want = run(cv::Kernel::kScalar, used);
  for (cv::Kernel kernel : kernels) {
    const std::vector<cv::Image> got = run(kernel, used);
    tally.Add(kind, used != cv::Kernel::kScalar);
    const std::string where = std::string(cv::KernelName(kernel)) + ", " + KindName(kind) + " record, " + frame;
    if (vectorExpected) EXPECT_EQ(used, kernel) << where << ": the record takes the vector path";
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(FirstDifference(want[i], got[i]), "") << where << ", image " << i;
  }
}

inline std::string FrameName(int32_t width, int32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace checkasm
