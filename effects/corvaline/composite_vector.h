// Corvaline's row routine in vector form, N pixels per step (see
// framework/simd.h). Included only by composite_sse2.cpp (N = 4) and
// composite_avx2.cpp (N = 8).
//
// It computes steps 1 to 12 as CompositeSpan does, for the jobs whose
// `kernel` is not scalar; PrepareCompositeJob grants those only to records
// that keep every lane exact (CompositeVectorExact in composite.cpp):
//  - raw mattes are within 0..255, so m0 = trunc(raw x gain) is the integer
//    product (raw x m) >> s of the gain's mantissa (cv::simd::ExactScale);
//  - the products of a matte value and a float (Sizing's strength, bgGain,
//    Clean Up and its factor) and the saturation sums are formed in double lanes
//    with the very operations of the scalar code; a saturation sum that is
//    not exact in double (the scalar routine then goes to extended
//    precision) sends its block of pixels to the scalar routine;
//  - trunc(x x k) for k = 1/255 (single precision) equals x / 255 for
//    |x| < 2^24, and x / 255 = (x x 32897) >> 23 for |x| <= 66298, which
//    covers every product of two values of 0..255 (16-bit multiplies);
//  - the tables are looked up as 32-bit entries (gathers on AVX2).
#pragma once

#include <cstdint>
#include <cstring>

#include "effects/corvaline/composite.h"
#include "effects/corvaline/composite_kernels.h"
#include "framework/simd.h"

namespace corvaline {
namespace {

constexpr uint32_t kDiv255Factor = 32897;  // 0x8081
constexpr uint32_t kDiv255Shift = 23;
constexpr float kVectorLumaRed = 0.299f;
constexpr float kVectorLumaGreen = 0.587f;
constexpr float kVectorLumaBlue = 0.114f;

template <int N>
struct CompositeVector {
  using L = cv::simd::Lanes<N>;
  using I = typename L::I;
  using U = typename L::U;
  using HalfI = typename L::HalfI;
  using HalfF = typename L::HalfF;
  using HalfD = typename L::HalfD;

  static constexpr int kChunk = 256;  // pixels whose neighbour mattes are kept at once

  // trunc(a x b / 255) for a in -255..255 and b in 0..255: the product's
  // magnitude fits 16 bits, so it is one 16-bit multiply, and
  // (x x 32897) >> 23 is the high half of a 16-bit multiply shifted by 7.
  static U ProductDiv255(U magnitudeA, I b) {
    typedef uint16_t W __attribute__((vector_size(N * 4)));
    const U product = reinterpret_cast<U>(reinterpret_cast<W>(magnitudeA) * reinterpret_cast<W>(b));
    return cv::simd::MulHighU16<N>(product, U{} + kDiv255Factor) >> (kDiv255Shift - 16);
  }
  static I ProductDiv255(I a, I b) {
    const I sign = a >> 31;
    const I q = reinterpret_cast<I>(ProductDiv255(reinterpret_cast<U>((a ^ sign) - sign), b));
    return (q ^ sign) - sign;
  }
  static I ProductDiv255NonNegative(I a, I b) { return reinterpret_cast<I>(ProductDiv255(reinterpret_cast<U>(a), b)); }

  static HalfD Low(I v) { return __builtin_convertvector((cv::simd::LowHalf<N, HalfI>(v)), HalfD); }
  static HalfD High(I v) { return __builtin_convertvector((cv::simd::HighHalf<N, HalfI>(v)), HalfD); }
  static I Truncate(HalfD low, HalfD high) {
    return cv::simd::Join<N>(__builtin_convertvector(low, HalfI), __builtin_convertvector(high, HalfI));
  }
  static cv::simd::WideF<N> Broadcast(float f) {
    const HalfD d = HalfD{} + static_cast<double>(f);
    return {d, d};
  }

  // A table entry by index: computed from the table's formula where that
  // gives every entry (TableFormula), looked up otherwise.
  struct Lookup {
    // How the entries are had: looked up, or computed as i, as 0, or as the
    // formula's product (the first two are what factors 1 and 0 give).
    enum Form { kGather, kIdentity, kZero, kProduct };
    Form form = kGather;
    bool computed = false, clamps = false;
    cv::simd::ExactScale scale;
    int32_t offset = 0, low = 0, high = 0;
    const int32_t* table = nullptr;
    void Set(const TableFormula& f, const int32_t* entries) {
      table = entries;
      computed = f.computed && cv::simd::ExactScaleOf(f.factor, scale);
      offset = f.offset;
      low = f.low;
      high = f.high;
      clamps = low != INT32_MIN || high != INT32_MAX;
      const bool unclamped = low <= 0 && high >= kMaxChannel;  // clamp(i) = i and clamp(0) = 0 for i in 0..255
      form = !computed                           ? kGather
             : offset != 0 || !unclamped         ? kProduct
             : f.factor == 1.0f                  ? kIdentity
             : f.factor == 0.0f                  ? kZero
                                                 : kProduct;
    }
    // `index` within 0..255 (so the identity is within any clamp that gives it).
    I operator()(I index) const {
      switch (form) {
        case kGather: return cv::simd::Gather<N>(table, index);
        case kIdentity: return index;
        case kZero: return I{};
        default: break;
      }
      const I v = cv::simd::ScaleBytes<N>(scale, index) + offset;
      return clamps ? cv::simd::Clamp(v, I{} + low, I{} + high) : v;
    }
  };
  struct WideLookup {
    bool computed = false;
    cv::simd::WideF<N> factor;
    const int32_t* table = nullptr;
    void Set(const TableFormula& f, const int32_t* entries) {
      table = entries;
      computed = f.computed;
      factor = Broadcast(f.factor);
    }
    // `index` within 0..511; the formula's entries are clamped to 0..255.
    I operator()(I index) const {
      if (!computed) return cv::simd::Gather<N>(table, index);
      return cv::simd::Clamp(cv::simd::TruncProduct<N>(factor, index), I{}, I{} + kMaxChannel);
    }
  };

  struct Context {
    Lookup density1Entry, density2Entry, matteDensityEntry, matteLimitEntry, gate13Entry, gate13RestEntry, gate2Entry;
    WideLookup screenEntry[kChannelCount];
    const CompositeJob* job;
    const CompositeVectorTables* v;
    const CompositorTables* t;
    int byteOf[kChannelCount];  // pixel byte of red, green, blue
    int dominant, density1, density2, flareP, flareQ;
    int32_t blackGloss, g256;
    cv::simd::ExactScale gain;
    cv::simd::WideF<N> sf, bgGain, fgCleanUp;
    bool sizing, gloss2;
    int fgMatteSource;
    bool fgMatteInvert;
    bool preview;
    int32_t width;
    const uint8_t *fgRow, *bgRow;
    uint8_t *outRow, *matteRow;
  };

  // Steps 1.2 to 1.4 for N pixels: the raw matte from the dominant value and
  // the two density channels.
  static I RawMatte(const Context& c, I dominant, I a, I b) {
    const I idx = cv::simd::Max(cv::simd::Min(a, b), cv::simd::Max(c.density1Entry(a), c.density2Entry(b)));
    const I raw = dominant - c.matteDensityEntry(idx) - c.blackGloss;
    const I limit = c.matteLimitEntry(cv::simd::Clamp(dominant, I{}, I{} + kMaxChannel));
    return raw <= 0 ? I{} : cv::simd::Min(raw, limit);
  }

  static void ReadChannels(const Context& c, U pixels, I (&channel)[kChannelCount]) {
    for (int ch = 0; ch < kChannelCount; ++ch) channel[ch] = cv::simd::ByteOf<I>(pixels, c.byteOf[ch]);
  }

  // N pixels from column x of a row of `width` pixels; columns outside the
  // row read as 0.
  static U LoadAround(const uint8_t* row, int32_t x, int32_t width) {
    if (x >= 0 && x + N <= width) return cv::simd::Load<U>(row + static_cast<size_t>(x) * 4);
    U v = {};
    for (int i = 0; i < N; ++i)
      if (x + i >= 0 && x + i < width) std::memcpy(reinterpret_cast<uint8_t*>(&v) + 4 * i, row + static_cast<size_t>(x + i) * 4, 4);
    return v;
  }

  // Steps 7 and 11: luma (stored) and each active channel pulled towards it;
  // false where a sum is not exact in double (the scalar routine then
  // takes the block).
  static bool Saturate(I (&channel)[kChannelCount], const float (&saturation)[kChannelCount],
                       const float (&rest)[kChannelCount], const bool (&active)[kChannelCount]) {
    HalfD lumaHalf[2];
    const HalfD red[2] = {Low(channel[kRedChannel]), High(channel[kRedChannel])};
    const HalfD green[2] = {Low(channel[kGreenChannel]), High(channel[kGreenChannel])};
    const HalfD blue[2] = {Low(channel[kBlueChannel]), High(channel[kBlueChannel])};
    for (int h = 0; h < 2; ++h) {
      const HalfD sum = red[h] * static_cast<double>(kVectorLumaRed) + green[h] * static_cast<double>(kVectorLumaGreen) +
                        blue[h] * static_cast<double>(kVectorLumaBlue);
      lumaHalf[h] = __builtin_convertvector(__builtin_convertvector(sum, HalfF), HalfD);  // stored
    }
    for (int ch = 0; ch < kChannelCount; ++ch) {
      if (!active[ch]) continue;
      const HalfD value[2] = {Low(channel[ch]), High(channel[ch])};
      HalfD result[2];
      for (int h = 0; h < 2; ++h) {
        const HalfD a = value[h] * static_cast<double>(saturation[ch]);
        const HalfD b = static_cast<double>(rest[ch]) * lumaHalf[h];
        const HalfD s = a + b;
        const HalfD bPart = s - a;
        const HalfD error = (a - (s - bPart)) + (b - bPart);
        if (cv::simd::AnyLane(error != 0.0)) return false;
        result[h] = s;
      }
      channel[ch] = cv::simd::Clamp(Truncate(result[0], result[1]), I{}, I{} + kMaxChannel);
    }
    return true;
  }

  // Raw mattes of Sizing's neighbours (no Black Gloss 2) for columns
  // first - 1 .. first + count, at neighbour[0 ..].
  static void NeighbourMattes(const Context& c, int32_t first, int32_t count, int32_t* neighbour) {
    for (int32_t i = 0; i < count + 2; i += N) {
      const U pixels = LoadAround(c.fgRow, first - 1 + i, c.width);
      I channel[kChannelCount];
      ReadChannels(c, pixels, channel);
      cv::simd::Store(neighbour + i, RawMatte(c, channel[c.dominant], channel[c.density1], channel[c.density2]));
    }
  }

  // Roles and byte positions are constants of the block, so that the
  // channels stay in registers.
  template <int S, cv::ChannelOrder O>
  static void Block(const Context& c, int32_t row, int32_t x, int count, const int32_t* neighbour) {
    constexpr ChannelRoles kRoles = kScreenRoles[S];
    constexpr cv::ChannelBytes kBytes = cv::BytesOf(O);
    constexpr int kByteOf[kChannelCount] = {kBytes.red, kBytes.green, kBytes.blue};
    const CompositeJob& job = *c.job;
    const CompositeVectorTables& v = *c.v;
    const size_t at = static_cast<size_t>(x) * 4;
    const U fg = cv::simd::LoadPixels<N>(c.fgRow + at, count);
    const U bg = cv::simd::LoadPixels<N>(c.bgRow + at, count);
    I color[kChannelCount];
    for (int ch = 0; ch < kChannelCount; ++ch) color[ch] = cv::simd::ByteOf<I>(fg, kByteOf[ch]);
    const I zero = I{};
    const I maxChannel = zero + kMaxChannel;

    // 1, 2: raw matte, the dominant channel replaced by D', m0.
    const I dominant = color[kRoles.dominant];
    const I dPrime = c.gloss2 ? dominant - cv::simd::Gather<N>(job.gloss2Drop, dominant) : dominant;
    const I raw = c.sizing && !c.gloss2 ? cv::simd::Load<I>(neighbour + 1)
                                        : RawMatte(c, dPrime, color[kRoles.density1], color[kRoles.density2]);
    color[kRoles.dominant] = dPrime;
    I t = cv::simd::ScaleBytes<N>(c.gain, raw);

    // 3: Sizing, never on the first or last pixel of the row.
    if (c.sizing) {
      const I fixedLeft = (cv::simd::Load<I>(neighbour) * c.g256 + 255) >> 8;
      const I fixedRight = (cv::simd::Load<I>(neighbour + 2) * c.g256 + 255) >> 8;
      const I stepLeft = t - fixedLeft, stepRight = t - fixedRight;
      const I d = cv::simd::Max(cv::simd::Max(stepLeft, -stepLeft), cv::simd::Max(stepRight, -stepRight));
      const I grown = t + cv::simd::TruncProduct<N>(c.sf, d);
      I column;
      for (int i = 0; i < N; ++i) column[i] = x + i;
      t = (column > 0) & (column < c.width - 1) ? grown : t;
    }

    // 4: the foreground external matte.
    if (c.fgMatteSource != kMatteNone) {
      I s = cv::simd::ByteOf<I>(c.fgMatteSource == kMatteFgImage ? fg : bg, 3);
      if (c.fgMatteInvert) s = maxChannel - s;
      t = cv::simd::Min(t, s);
    }

    // 5: backing removal.
    const I screenIndex = cv::simd::Min(t, zero + kMaxScreenIndex);
    for (int ch = 0; ch < kChannelCount; ++ch)
      color[ch] = cv::simd::Max(color[ch] - c.screenEntry[ch](screenIndex), zero);

    // 6: flare suppression of the dominant channel.
    {
      const I p = color[kRoles.flareP], q = color[kRoles.flareQ];
      const I difference = p - q;
      const I gated = c.gate13Entry.computed && c.gate2Entry.computed
                          ? (difference > 0 ? c.gate13Entry(cv::simd::Max(difference, zero)) : c.gate2Entry(cv::simd::Max(-difference, zero)))
                          : cv::simd::Gather<N>(v.gateDifference, difference + kMaxChannel);
      const I limit = c.gate13Entry(p) + c.gate13RestEntry(cv::simd::Min(p, q)) + gated;
      const I s = color[kRoles.dominant];
      const I curve = v.flareCurveIdentity ? s : cv::simd::Gather<N>(v.flareCurve, s);
      color[kRoles.dominant] = cv::simd::Max(s - cv::simd::Max(curve - limit, zero), zero);
    }

    // 7: foreground saturation.
    if (job.anyFgSaturation && !Saturate(color, job.fgSaturation, job.fgRest, job.fgSaturationActive)) {
      CompositeSpan(job, row, x, x + count);
      return;
    }

    // 8: foreground black, weighted by 255 - t where that is positive.
    if (job.anyFgBlack) {
      const I weight = maxChannel - t;
      for (int ch = 0; ch < kChannelCount; ++ch) {
        if (!job.fgBlackActive[ch]) continue;
        const I lift = cv::simd::Gather<N>(c.t->fgBlackTable[ch], cv::simd::Min(color[ch], maxChannel));
        const I lifted = cv::simd::Max(color[ch] + ProductDiv255(lift, weight), zero);
        color[ch] = weight > 0 ? lifted : color[ch];
      }
    }

    // 9: foreground colour.
    for (int ch = 0; ch < kChannelCount; ++ch) {
      const I index = cv::simd::Min(color[ch], maxChannel);
      color[ch] = v.fgColorIdentity[ch] ? index : cv::simd::Gather<N>(v.fgColor[ch], index);
    }

    // 10: Clean Up and the background matte.
    const I balanced = job.bgGain == 1.0f ? t : cv::simd::TruncProduct<N>(c.bgGain, t);  // trunc(t x 1) = t
    I bgT = t == 0 ? zero : cv::simd::Clamp(balanced, zero, maxChannel);
    if (job.bgMatteSource == kMatteNone) {
      if (job.fgCleanInDouble) {
        const HalfD tv[2] = {Low(t) * static_cast<double>(job.fgClean), High(t) * static_cast<double>(job.fgClean)};
        const HalfD keep[2] = {tv[0] > 1.0 ? HalfD{} : 1.0 - tv[0], tv[1] > 1.0 ? HalfD{} : 1.0 - tv[1]};
        for (int ch = 0; ch < kChannelCount; ++ch)
          color[ch] = Truncate(Low(color[ch]) * keep[0], High(color[ch]) * keep[1]);
      }
    } else {
      // The background external matte: the foreground darkened by the larger
      // of it and the clean-up matte, bgT at least the external matte.
      I s = cv::simd::ByteOf<I>(job.bgMatteSource == kMatteFgImage ? fg : bg, 3);
      if (job.bgMatteInvert) s = maxChannel - s;
      const I u = cv::simd::Max(cv::simd::TruncProduct<N>(c.fgCleanUp, t), s);
      const I keep = cv::simd::Max(maxChannel - u, zero);
      for (int ch = 0; ch < kChannelCount; ++ch) color[ch] = ProductDiv255NonNegative(color[ch], keep);
      bgT = cv::simd::Max(s, bgT);
    }

    // 11: the background in proportion to bgT.
    if (cv::simd::AnyLane(bgT != 0)) {
      I back[kChannelCount];
      if (job.bgTestEnable) {
        for (int ch = 0; ch < kChannelCount; ++ch) back[ch] = zero + job.bgTestColor[ch];
      } else {
        for (int ch = 0; ch < kChannelCount; ++ch) back[ch] = cv::simd::ByteOf<I>(bg, kByteOf[ch]);
        if (job.anyBgSaturation && !Saturate(back, job.bgSaturation, job.bgRest, job.bgSaturationActive)) {
          CompositeSpan(job, row, x, x + count);
          return;
        }
        for (int ch = 0; ch < kChannelCount; ++ch)
          if (!v.bgColorIdentity[ch]) back[ch] = cv::simd::Gather<N>(v.bgColor[ch], back[ch]);
      }
      for (int ch = 0; ch < kChannelCount; ++ch) color[ch] += ProductDiv255NonNegative(back[ch], bgT);
    }

    // 12: output.
    U picture = {};
    for (int ch = 0; ch < kChannelCount; ++ch)
      picture |= reinterpret_cast<U>(cv::simd::Clamp(color[ch], zero, maxChannel)) << (8 * kByteOf[ch]);
    const U matteBytes = reinterpret_cast<U>(bgT) * 0x010101u;
    uint8_t* const out = c.outRow + at;
    if (c.preview) {
      const U old = cv::simd::LoadPixels<N>(out, count);
      cv::simd::StorePixels<N>(out, (old & 0xFF000000u) | picture, count);
      if (c.matteRow) {
        const U oldMatte = cv::simd::LoadPixels<N>(c.matteRow + at, count);
        cv::simd::StorePixels<N>(c.matteRow + at, (oldMatte & 0xFF000000u) | matteBytes, count);
      }
      return;
    }
    const U written = reinterpret_cast<U>(job.matteOutInvert ? maxChannel - bgT : bgT);
    U pixels;
    if (job.matteOnly)
      pixels = written * 0x01010101u;
    else
      pixels = picture | ((job.matteOutEnable ? written : U{} + 0xFFu) << 24);
    cv::simd::StorePixels<N>(out, pixels, count);
  }

  static void Row(const CompositeJob& job, int32_t row) {
    Context c;
    c.job = &job;
    c.v = &job.vectorTables;
    const CompositeVectorTables& v = job.vectorTables;
    c.density1Entry.Set(v.density1Formula, v.density1);
    c.density2Entry.Set(v.density2Formula, v.density2);
    c.matteDensityEntry.Set(v.matteDensityFormula, v.matteDensity);
    c.matteLimitEntry.Set(v.matteLimitFormula, v.matteLimit);
    c.gate13Entry.Set(v.gate13Formula, v.gate13);
    c.gate13RestEntry.Set(v.gate13RestFormula, v.gate13Rest);
    c.gate2Entry.Set(v.gate2Formula, v.gate2);
    for (int ch = 0; ch < kChannelCount; ++ch) c.screenEntry[ch].Set(v.screenFormula[ch], v.screen[ch]);
    c.t = job.tables;
    const cv::ChannelBytes bytes = cv::BytesOf(job.images.order);
    c.byteOf[kRedChannel] = bytes.red;
    c.byteOf[kGreenChannel] = bytes.green;
    c.byteOf[kBlueChannel] = bytes.blue;
    c.dominant = job.dominant;
    c.density1 = job.density1;
    c.density2 = job.density2;
    c.flareP = job.flareP;
    c.flareQ = job.flareQ;
    c.blackGloss = job.blackGloss;
    c.g256 = job.g256;
    cv::simd::ExactScaleOf(job.gain, c.gain);  // granted by the job
    c.sf = Broadcast(job.sf);
    c.bgGain = Broadcast(job.bgGain);
    c.fgCleanUp = Broadcast(job.fgCleanUp);
    c.sizing = job.sizingActive;
    c.gloss2 = job.gloss2Active;
    c.fgMatteSource = job.fgMatteSource;
    c.fgMatteInvert = job.fgMatteInvert;
    c.preview = job.mode == CompositeMode::kPreview;
    c.width = job.images.width;
    const size_t offset = static_cast<size_t>(row) * static_cast<size_t>(c.width) * 4;
    c.fgRow = job.images.foreground + offset;
    c.bgRow = job.images.background + offset;
    c.outRow = job.images.output + offset;
    c.matteRow = job.images.matte ? job.images.matte + offset : nullptr;

    // The screen colour's index is its dominant channel's (kScreenRoles).
    const bool rgba = job.images.order == cv::ChannelOrder::kRgba;
    switch (job.dominant) {
      case kRedChannel: return rgba ? Walk<kRedScreen, cv::ChannelOrder::kRgba>(c, row) : Walk<kRedScreen, cv::ChannelOrder::kBgra>(c, row);
      case kGreenChannel: return rgba ? Walk<kGreenScreen, cv::ChannelOrder::kRgba>(c, row) : Walk<kGreenScreen, cv::ChannelOrder::kBgra>(c, row);
      default: return rgba ? Walk<kBlueScreen, cv::ChannelOrder::kRgba>(c, row) : Walk<kBlueScreen, cv::ChannelOrder::kBgra>(c, row);
    }
  }

  template <int S, cv::ChannelOrder O>
  static void Walk(const Context& c, int32_t row) {
    int32_t neighbour[kChunk + 2 * N + 2] = {};
    for (int32_t first = 0; first < c.width; first += kChunk) {
      const int32_t end = first + kChunk < c.width ? first + kChunk : c.width;
      if (c.sizing) NeighbourMattes(c, first, end - first, neighbour);
      for (int32_t x = first; x < end; x += N)
        Block<S, O>(c, row, x, end - x < N ? end - x : N, neighbour + (x - first));
    }
  }
};

}  // namespace
}  // namespace corvaline
