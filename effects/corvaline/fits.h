// Corvaline's automatic fits: compositor controls set from colours picked in
// the preview.
//
//   FitBlackMatte  ("Black Matte")   matteDensity and blackGloss, so that the
//                                    sampled foreground colours become opaque;
//   FitWhiteMatte  ("&White Matte")  cleanUp and cleanUpBalance, so that a
//                                    sampled, not fully transparent backing area
//                                    becomes transparent;
//   MatchColors    ("FG to BG", "BG to FG")  the nine level, gamma and black
//                                    values of one side, so that the sampled
//                                    foreground colours match the sampled
//                                    background colours.
//
// Use: the fits read the lookup tables and `matteNormalizer` left by the last
// render, so the caller runs BuildCompositorTables on the record first (the
// dialog's preview render does; a tool must do it itself). Each fit writes its
// results into the record and returns whether anything (record or retained
// references) changed; a fit that finds nothing to solve changes nothing at
// all, its references included.
//
// Arithmetic: only what is stored is rounded to single precision: the record
// fields the fits write, White Matte's matte value f and Black Matte's sample
// ratio D / idx. The running values (the retained ratio, the density of the
// Black Matte loop, White Matte's fraction and lift, the nine colour values of
// the match) stay in extended precision until they are stored. Integer work
// is 64-bit, every float-to-integer conversion truncates through
// cv::TruncToInt and every table is indexed with a clamped index, so any record
// and any sample run without undefined behaviour.
//
// The references are dialog state for one setup run: they start at the values
// below when the dialog opens and after every backing-colour pick.
#pragma once

#include <cstdint>

#include "effects/corvaline/record.h"
#include "effects/corvaline/sliders.h"
#include "effects/corvaline/tables.h"
#include "framework/black_matte_fit.h"

namespace corvaline {

// A colour by channel index (red, green, blue): a sample average (0..255) or a
// retained colour reference.
struct ColorSample {
  int32_t c[kChannelCount];
  bool operator==(const ColorSample& o) const {
    return c[kRedChannel] == o.c[kRedChannel] && c[kGreenChannel] == o.c[kGreenChannel] &&
           c[kBlueChannel] == o.c[kBlueChannel];
  }
};

constexpr ColorSample kLevelRefStart{{cv::kLevelReferenceStart, cv::kLevelReferenceStart, cv::kLevelReferenceStart}};
constexpr ColorSample kGammaRefStart{{cv::kGammaReferenceStart, cv::kGammaReferenceStart, cv::kGammaReferenceStart}};
constexpr ColorSample kBlackRefStart{{cv::kBlackReferenceStart, cv::kBlackReferenceStart, cv::kBlackReferenceStart}};

// The retained references of the fits. The two Black Matte samples are kept as
// (dominant, density1 channel, density2 channel) of the screenColor they were
// taken under, the six colour references as (red, green, blue).
// The two Black Matte samples are the base's gBrightSample (the bright sample
// needing the largest density) and gDarkSample (the dark sample with the
// largest matte).
struct CompositorFitReferences : cv::FitReferences {
  ColorSample gFgLevelRef = kLevelRefStart;  // keyed foreground, "FG Level" / "BG Level" panels
  ColorSample gBgLevelRef = kLevelRefStart;  // background, same panels
  ColorSample gFgGammaRef = kGammaRefStart;  // "FG Gamma" / "BG Gamma"
  ColorSample gBgGammaRef = kGammaRefStart;
  ColorSample gFgBlackRef = kBlackRefStart;  // "FG Black" / "BG Black"
  ColorSample gBgBlackRef = kBlackRefStart;
  bool operator==(const CompositorFitReferences& o) const;
};

// Every reference back to its start value.
void ResetFitReferences(CompositorFitReferences& references);

// The reset that a click on the row's label makes: the whole Black Matte
// sample, or the row's channel of a colour reference, gets the row's
// referenceValue. Rows without a reference change nothing.
void ResetFitReference(CompositorFitReferences& references, const SliderRow& row);

// "Black Matte" on the foreground sample. A sample whose dominant channel does
// not exceed its matte index changes nothing. The fit is also skipped (nothing
// changed) where it would divide by a matte index of 0 (the bright sample's or
// the retained bright sample's) and for a screenColor outside 0..2.
bool FitBlackMatte(CntrlRecord& record, const CompositorTables& tables, const ColorSample& sample,
                   CompositorFitReferences& references);

// "&White Matte" on the foreground sample: cleanUp (0.0 to 3.0) and
// cleanUpBalance 50. Skipped for a screenColor outside 0..2.
bool FitWhiteMatte(CntrlRecord& record, const CompositorTables& tables, const ColorSample& sample);

// The side MatchColors adjusts (it follows the panel shown: "FG ..." panels
// adjust the foreground to the background, "BG ..." panels the reverse).
enum class MatchSide { kForeground, kBackground };
// The kind of the panel shown; the buttons act only on level, gamma and black panels.
enum class MatchPanel { kOther, kLevel, kGamma, kBlack };

// The foreground sample as the compositor shows it: keyed with the pipeline's
// raw matte (without Black Gloss 2) at the fixed-point gain, the backing
// removed, the flare suppressed; when the background is being adjusted, also
// through the foreground colour tables.
ColorSample KeyForegroundSample(const CntrlRecord& record, const CompositorTables& tables, const ColorSample& sample,
                                MatchSide adjusted);

// "FG to BG" / "BG to FG": records the prepared samples as the reference pair of
// the panel's kind and re-solves the adjusted side's fgBlack/fgGamma/fgLevel (or
// bgBlack/bgGamma/bgLevel) from all three pairs. On any other panel nothing
// changes. The fit is skipped (nothing changed) where the solve would divide
// by zero: a zero channel in the adjusted side's level reference, or in the
// other side's level or gamma reference.
bool MatchColors(CntrlRecord& record, const CompositorTables& tables, MatchSide adjusted, MatchPanel panel,
                 const ColorSample& fgSample, const ColorSample& bgSample, CompositorFitReferences& references);

}  // namespace corvaline
