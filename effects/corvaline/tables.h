// Corvaline's pre-frame pass: the control record turned into lookup tables and
// per-frame constants, so that the per-pixel work is table lookups and integer
// arithmetic.
//
// BuildCompositorTables runs once per frame (setup preview and render alike) on
// the calling thread, before any zone worker starts; the workers and the
// automatic fits only read the result. It also rewrites the record's derived
// `matteNormalizer`. The tables are plain storage of fixed size, owned by the
// caller (the plug-in keeps one module-wide set); nothing is allocated.
//
// Notation: k = 1/255 as a single-precision constant; i the table index and
// o = 255 - i; every product is formed in extended precision and truncated
// toward zero once. Entries of the 8-bit tables are clamped to 0..255, where
// typed values push their formulas out of range. The gate tables keep a wide
// signed entry (their formulas hold for any typed gate value); sums of them
// need 64 bits.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

#include "effects/corvaline/record.h"
#include "framework/depth.h"

namespace corvaline {

constexpr int kTableSize = 256;        // index: a channel value 0..255
constexpr int kScreenTableSize = 512;  // index: a matte value grown by sizing, clamped to 0..511
constexpr int kMaxChannel = kTableSize - 1;
constexpr int kMaxScreenIndex = kScreenTableSize - 1;

// cv::TruncToInt's value (toward zero; NaN 0; saturated beyond int32)
// without its conversion's two switches of the x87 unit's rounding mode, which
// were most of the tables' time: v narrowed to double and truncated, then
// moved one step back toward zero where the narrowing rounded v up to the
// whole number past it (it moves v by less than 2^-22 and never past a whole
// number, which double holds).
inline int32_t TruncEntry(long double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0L) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0L) return std::numeric_limits<int32_t>::min();
  int64_t whole = static_cast<int64_t>(static_cast<double>(v));
  const long double back = static_cast<long double>(whole);
  if (v >= 0 ? back > v : back < v) whole += v >= 0 ? -1 : 1;
  return static_cast<int32_t>(whole);
}

// Channel roles by `screenColor` (valid values 0..2), as channel indices.
struct ChannelRoles {
  int dominant;  // D: the backing's dominant channel
  int density1;  // a: the channel `density1` acts on
  int density2;  // b: the channel `density2` acts on
  int flareP;    // P, Q: the two channels that bound the dominant one in the flare limit
  int flareQ;
};
inline constexpr ChannelRoles kScreenRoles[] = {
    // dominant       density1        density2        flare P         flare Q
    {kRedChannel, kBlueChannel, kGreenChannel, kGreenChannel, kBlueChannel},   // red screen
    {kGreenChannel, kRedChannel, kBlueChannel, kBlueChannel, kRedChannel},     // green screen
    {kBlueChannel, kRedChannel, kGreenChannel, kGreenChannel, kRedChannel},    // blue screen
};
static_assert(sizeof kScreenRoles / sizeof kScreenRoles[0] == kBlueScreen + 1, "one row of roles per screenColor");
const ChannelRoles& RolesFor(ScreenColor screenColor);

// A table whose every entry is trunc(factor x i) (plus `offset`, clamped to
// low..high): the kernels compute such entries instead of looking them up.
// Set only where that formula was checked against every entry of the table.
struct TableFormula {
  bool computed = false;
  bool single = false;  // 16-bit tables and the removal: the product in single precision also gives every entry
  float factor = 0;
  int32_t offset = 0;
  int32_t low = 0, high = 0;
};

// A colour or flare table whose entries follow its curve, computed in
// single precision: entry i = clamp(trunc(float(y) x level)) with y = i +
// trunc(float(o x i) x gamma), o = max - i, each product rounded to single
// precision (the foreground colour tables; the background colour tables
// without black; the flare curve without black balance). Set only where that
// gives every entry of the table.
struct CurveFormula {
  bool computed = false;
  float gamma = 0, level = 0;
};

// How the vector rows (composite_vector.h) have each table's entries, at
// either depth: the tables that are the identity (those lookups are skipped) and the tables
// whose formula gives every entry.
struct CompositeVectorForms {
  bool flareCurveIdentity = false;
  bool fgColorIdentity[kChannelCount] = {};
  bool bgColorIdentity[kChannelCount] = {};
  TableFormula density1Formula, density2Formula, matteDensityFormula, matteLimitFormula;
  TableFormula gate13Formula, gate13RestFormula, gate2Formula;
  TableFormula screenFormula[kChannelCount];  // products formed in double (index up to twice the full level)
  // 8 bits: the foreground black tables by o = full level - i (entry
  // trunc(factor x o)), where that gives every entry.
  TableFormula fgBlackFormula[kChannelCount];
  // 16 bits: the curves computed in the lanes where that gives every entry.
  CurveFormula flareCurveFormula, fgColorFormula[kChannelCount], bgColorFormula[kChannelCount];
  // 16 bits: trunc(raw x gain) for every raw matte 0..65535 is the product in
  // single precision truncated, for gain = `singleGain`.
  bool gainSingle = false;
  float singleGain = 0;
};

// The tables of depth D (cv::Depth8: 256 entries per channel table, the
// layout above; cv::Depth16: 65536). Entries of the 8-bit-range tables are
// samples of the depth; the screen table's index is a matte value up to
// twice the full level.
template <class D>
struct CompositorTablesOf {
  using Depth = D;
  using Entry = typename D::Sample;
  using ScreenEntry = typename std::conditional<D::kIsDeep, uint16_t, int16_t>::type;
  static constexpr int kSize = D::kTableSize;
  static constexpr int kScreenSize = 2 * D::kTableSize;

  // Per-frame constants (single precision).
  float fgCleanUp = 0;     // foreground half of Clean Up
  float bgCleanUp = 0;     // background half of Clean Up
  float backingRatio = 0;  // matteNormalizer / D' of the backing; 0 where D' = 0
  float matteNormalizer = 0;  // in this depth's units (the record keeps the 8-bit value)
  float screenSlope[kChannelCount] = {};  // s[ch] of screenTable: entry i = clamp(trunc(s[ch] x i))

  // State of the backing.
  bool screenColorValid = false;  // screenColor names a channel: roles, replacement and flare apply
  bool matteValid = false;        // screenColorValid and D' > 0: pixels get a matte at all
  int64_t backingDominant = 0;    // D' of the backing: dominant value after Black Gloss 2, floored at 0

  // One entry per channel value.
  Entry matteDensityTable[kSize] = {};  // cap(trunc(matteDensity x i))
  Entry density1Table[kSize] = {};      // cap(trunc(density1 x i))
  Entry density2Table[kSize] = {};      // cap(trunc(density2 x i))
  Entry flareCurveTable[kSize] = {};    // white/gray/black balance curve of the flare limit
  int32_t gate13Table[kSize] = {};      // trunc(i x gate13)
  int32_t gate13RestTable[kSize] = {};  // trunc((1 - gate13) x i)
  int32_t gate2Table[kSize] = {};       // trunc(gate2 x i)
  int32_t fgBlackTable[kChannelCount][kSize] = {};  // trunc(fgBlack x o x k), weighted by the matte later
  Entry fgColorTable[kChannelCount][kSize] = {};    // foreground gamma and level
  Entry bgColorTable[kChannelCount][kSize] = {};    // background black, gamma and level
  // trunc(backingRatio x i) + 1 (saturated): caps a pixel's raw matte by its dominant channel.
  int32_t matteLimitTable[kSize] = {};

  // 16 bits: how the vector rows have the entries, found once when the
  // tables are built (the 8-bit jobs find theirs when they are prepared).
  CompositeVectorForms vectorForms;

  // Index a matte value: amount of the (offset) backing colour to remove.
  ScreenEntry screenTable[kChannelCount][kScreenSize] = {};
};

using CompositorTables = CompositorTablesOf<cv::Depth8>;
// About 4 MB: allocate on the heap.
using DeepCompositorTables = CompositorTablesOf<cv::Depth16>;
static_assert(CompositorTables::kSize == kTableSize && CompositorTables::kScreenSize == kScreenTableSize,
              "the 8-bit tables keep their sizes");

// Fills `tables` from `record` and stores the derived `matteNormalizer` into
// the record (255.0 for a screenColor outside 0..2). Any record is accepted.
void BuildCompositorTables(CntrlRecord& record, CompositorTables& tables);

// The same at 16 bits: record levels carried to 65535. The record is only
// read (its matteNormalizer stays the 8-bit value); the 16-bit normaliser is
// the tables' matteNormalizer.
void BuildCompositorTables(const CntrlRecord& record, DeepCompositorTables& tables);

// The vector rows' forms of tables just built from `record` (vector_forms.cpp).
void BuildVectorForms(const CntrlRecord& record, const CompositorTables& tables, CompositeVectorForms& forms);
void BuildVectorForms(const CntrlRecord& record, const DeepCompositorTables& tables, CompositeVectorForms& forms);

}  // namespace corvaline
