/*
 * Describes the three OBS filters as data plus routines: each EffectKind holds a record layout,
 * slider table, backing setter, fits, panels, render routine and defaults, so that calling code
 * can treat them alike. A record starts from the kind's defaults, is edited through sliders,
 * backing colour, fits or match buttons, and goes with the frame pointers to the render routine.
 * Fit and match references are state the caller keeps and passes in again on each press. The
 * remaining helpers average a colour from a frame, turn a record into hex text and back, and write
 * it to a control file.
 */
#include "hosts/obs/effect_kinds.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "effects/corvaline/composite.h"
#include "effects/corvaline/fits.h"
#include "effects/corvaline/record.h"
#include "effects/corvaline/sliders.h"
#include "effects/corvaline/tables.h"
#include "effects/tessamar/correct.h"
#include "effects/tessamar/parameters.h"
#include "effects/tessamar/record.h"
#include "effects/veltrane/filter.h"
#include "effects/veltrane/parameters.h"
#include "effects/veltrane/record.h"
#include "framework/frame.h"
#include "framework/zones.h"

namespace obs_host {

namespace {

// OBS hands the filters RGBA frames; the cores read and write that order.
constexpr cv::ChannelOrder kHostOrder = cv::ChannelOrder::kRgba;

// Views the bytes as the plug-in's record without checking the size, so the vector must hold a
// full record of that kind. The reference is void once the vector reallocates.
template <class Record>
Record& As(std::vector<uint8_t>& record) {
  return *reinterpret_cast<Record*>(record.data());
}

// Returns 0 for an unknown name, which is also a valid offset, so the names used below must match
// the field table exactly.
uint16_t Offset(cv::RecordFieldTable (*fields)(), const char* name) {
  const cv::RecordField* field = cv::FindField(fields(), name);
  return field ? field->offset : 0;
}

std::string RowLabel(const cv::SliderRow& row) { return row.label; }

// ---- Corvaline Key -------------------------------------------------------------

void KeyRender(std::vector<uint8_t>& record, const FramePictures& p, int32_t zones) {
  // The key over transparent black unless a background frame is given: one
  // frame of zeros per rendering thread, made again only when frames grow.
  thread_local std::vector<uint8_t> blank;
  // Null means that no background frame was given.
  const uint8_t* background = p.second;
  if (!background) {
    // A smaller frame reuses the front of the larger buffer: after 1920 x 1080, a 1280 x 720 frame
    // allocates nothing. The zeros last because the buffer is only ever handed on as a const
    // background.
    if (blank.size() < cv::FrameBytes(p.width, p.height)) blank.assign(cv::FrameBytes(p.width, p.height), 0);
    // The pointer is taken on the rendering thread and travels in the run; code on another thread
    // that named blank would get its own, empty copy.
    background = blank.data();
  }
  // Owned by this call, so the zones must be finished with it when RunZonesNatively returns.
  auto run = std::make_unique<corvaline::CompositorRun>();
  run->images.foreground = p.input;
  run->images.background = background;
  run->images.output = p.output;
  run->images.width = p.width;
  run->images.height = p.height;
  run->images.order = kHostOrder;
  run->mode = corvaline::CompositeMode::kRender;
  cv::RunZonesNatively(corvaline::PrepareCompositorPasses, run.get(), record.data(), zones);
}

// The factory record with the matte written into the fourth byte as the
// shot's opacity (Matte Out Enable and Matte Out Invert), which is what OBS
// reads as alpha.
std::vector<uint8_t> KeyDefaults() {
  // Zeroed first, so that any byte the defaults leave alone has a fixed value.
  std::vector<uint8_t> record(corvaline::kRecordBytes, 0);
  auto& r = As<corvaline::CntrlRecord>(record);
  corvaline::SetCompositorDefaults(r);
  // Set after the factory defaults, which could otherwise overwrite both fields.
  r.matteOutEnable = 1;
  r.matteOutInvert = 1;
  return record;
}

// The compositor's fits read the tables of the record's last render, so the
// tables are built from the record first (as the dialog's preview render does).
bool KeyBlackMatte(std::vector<uint8_t>& record, const int (&rgb)[3], cv::FitReferences& references) {
  auto& r = As<corvaline::CntrlRecord>(record);
  auto tables = std::make_unique<corvaline::CompositorTables>();
  corvaline::BuildCompositorTables(r, *tables);
  // The compositor has its own reference type, so the two matte samples are copied in before the
  // fit and back out after it. They carry over to the next press; anything else in fit is dropped
  // on return.
  corvaline::CompositorFitReferences fit;
  fit.gBrightSample = references.gBrightSample;
  fit.gDarkSample = references.gDarkSample;
  const bool changed = corvaline::FitBlackMatte(r, *tables, corvaline::ColorSample{{rgb[0], rgb[1], rgb[2]}}, fit);
  references.gBrightSample = fit.gBrightSample;
  references.gDarkSample = fit.gDarkSample;
  return changed;
}

// The unnamed references parameter is there only to share one signature with the other fits; this
// one keeps no state between presses.
bool KeyWhiteMatte(std::vector<uint8_t>& record, const int (&rgb)[3], cv::FitReferences&) {
  auto& r = As<corvaline::CntrlRecord>(record);
  auto tables = std::make_unique<corvaline::CompositorTables>();
  corvaline::BuildCompositorTables(r, *tables);
  return corvaline::FitWhiteMatte(r, *tables, corvaline::ColorSample{{rgb[0], rgb[1], rgb[2]}});
}

// ---- Veltrane -------------------------------------------------------------------

void GrainRender(std::vector<uint8_t>& record, const FramePictures& p, int32_t zones) {
  veltrane::GrainBuffers buffers;
  buffers.source = p.input;
  buffers.destination = p.output;
  buffers.order = kHostOrder;
  // Rebuilt for each frame from the current record, so an edited setting takes effect with the
  // next frame.
  const veltrane::GrainJob job = veltrane::MakeGrainJob(As<veltrane::CntrlRecord>(record), veltrane::GrainMode::kRender,
                                                        buffers, p.width, p.height);
  // The cast only fits the pointer to the call: the job is a const local, so the passes must not
  // write to it or use it after the call returns.
  cv::RunZonesNatively(cv::PreparedJobPasses<veltrane::GrainJob, veltrane::GrainPasses>,
                       const_cast<veltrane::GrainJob*>(&job), record.data(), zones);
}

std::vector<uint8_t> GrainDefaults() {
  std::vector<uint8_t> record(veltrane::kRecordBytes, 0);
  veltrane::SetGrainDefaults(As<veltrane::CntrlRecord>(record));
  return record;
}

// Veltrane's fit takes the shared reference type directly, so nothing is copied in or out as in
// KeyBlackMatte.
bool GrainBlackMatte(std::vector<uint8_t>& record, const int (&rgb)[3], cv::FitReferences& references) {
  return veltrane::FitBlackMatte(As<veltrane::CntrlRecord>(record), rgb[0], rgb[1], rgb[2], references);
}
bool GrainScreenValues(std::vector<uint8_t>& record, const int (&rgb)[3], cv::FitReferences&) {
  return veltrane::FitScreenValues(As<veltrane::CntrlRecord>(record), rgb[0], rgb[1], rgb[2]);
}

// ---- Tessamar -------------------------------------------------------------------

void ScreenRender(std::vector<uint8_t>& record, const FramePictures& p, int32_t zones) {
  tessamar::CorrectBuffers buffers;
  buffers.foreground = p.input;
  buffers.reference = p.second;  // null: the frame passes unchanged
  buffers.output = p.output;
  buffers.order = kHostOrder;
  // Holds the caller's picture pointers, which must stay valid until the zones are done.
  const tessamar::CorrectJob job = tessamar::MakeCorrectJob(
      As<tessamar::CntrlRecord>(record), tessamar::CorrectMode::kRender, buffers, p.width, p.height);
  cv::RunZonesNatively(cv::PreparedJobPasses<tessamar::CorrectJob, tessamar::CorrectPasses>,
                       const_cast<tessamar::CorrectJob*>(&job), record.data(), zones);
}

std::vector<uint8_t> ScreenDefaults() {
  std::vector<uint8_t> record(tessamar::kRecordBytes, 0);
  tessamar::SetScreenDefaults(As<tessamar::CntrlRecord>(record));
  return record;
}

bool ScreenBlackMatte(std::vector<uint8_t>& record, const int (&rgb)[3], cv::FitReferences& references) {
  return tessamar::FitBlackMatte(As<tessamar::CntrlRecord>(record), rgb[0], rgb[1], rgb[2], references);
}

}  // namespace

// Returns the same static object on each call. ResetSliderRow relies on this, since it recognises
// the key filter by address.
const EffectKind& KeyKind() {
  static const EffectKind kind = [] {
    auto fields = corvaline::CompositorFieldTable;
    // The values are positional and must follow the member order of EffectKind. Each panel gives
    // its name, first slider row and row count, and the panels join without gaps: White Matte
    // starts at 5 and has 5 rows, so Screen starts at 10. A row added to the slider table means
    // shifting the starts after it.
    EffectKind k{"corvaline_key_filter",
                 "Corvaline Key",
                 "Corvaline",
                 "orv",
                 static_cast<uint32_t>(corvaline::kRecordBytes),
                 fields,
                 corvaline::CompositorSliderTable,
                 [](const cv::SliderRow& row) { return corvaline::SliderCaption(row.field); },
                 [](std::vector<uint8_t>& r, int red, int green, int blue) {
                   corvaline::ApplyBackingColor(As<corvaline::CntrlRecord>(r), red, green, blue);
                 },
                 {},
                 {},
                 {{"fit_black_matte", "Black Matte", KeyBlackMatte}, {"fit_white_matte", "White Matte", KeyWhiteMatte}},
                 {{"Black Matte", 0, 5},   {"White Matte", 5, 5},   {"Screen", 10, 3},    {"Flare", 13, 5},
                  {"FG Level", 18, 3},     {"FG Gamma", 21, 3},     {"FG Black", 24, 3},  {"FG Saturation", 27, 3},
                  {"BG Level", 30, 3},     {"BG Gamma", 33, 3},     {"BG Black", 36, 3},  {"BG Saturation", 39, 3},
                  {"BG Test", 42, 3}},
                 KeyRender,
                 KeyDefaults};
    const char* switches[][2] = {{"fgMatteInvert", "FG Invert"},         {"bgMatteInvert", "BG Invert"},
                                 {"matteOutEnable", "Matte Out Enable"}, {"matteOutInvert", "Matte Out Invert"},
                                 {"matteOnly", "Matte Only"},            {"bgTestEnable", "Test Enabled"}};
    // Switches and matte sources are appended here, because their offsets are looked up by name in
    // the field table.
    for (auto& s : switches) k.switches.push_back({s[0], s[1], Offset(fields, s[0])});
    k.matteSources.push_back({"fgMatteSource", "FG Matte:", Offset(fields, "fgMatteSource")});
    k.matteSources.push_back({"bgMatteSource", "BG Matte:", Offset(fields, "bgMatteSource")});
    return k;
  }();
  return kind;
}

const EffectKind& GrainKind() {
  static const EffectKind kind{"veltrane_filter",
                               "Veltrane",
                               "Veltrane",
                               "vtr",
                               static_cast<uint32_t>(veltrane::kRecordBytes),
                               veltrane::GrainFieldTable,
                               veltrane::GrainSliderTable,
                               RowLabel,
                               [](std::vector<uint8_t>& r, int red, int green, int blue) {
                                 veltrane::ApplyBackingColor(As<veltrane::CntrlRecord>(r), red, green, blue);
                               },
                               {},
                               {},
                               {{"fit_black_matte", "Black Matte", GrainBlackMatte},
                                {"fit_screen_values", "Screen Values", GrainScreenValues}},
                               {{"Black Matte", 0, 2}, {"Filter Area", 2, 4}},
                               GrainRender,
                               GrainDefaults};
  return kind;
}

const EffectKind& ScreenKind() {
  static const EffectKind kind{"tessamar_filter",
                               "Tessamar",
                               "Tessamar",
                               "tmr",
                               static_cast<uint32_t>(tessamar::kRecordBytes),
                               tessamar::ScreenFieldTable,
                               tessamar::ScreenSliderTable,
                               RowLabel,
                               [](std::vector<uint8_t>& r, int red, int green, int blue) {
                                 tessamar::ApplyBackingColor(As<tessamar::CntrlRecord>(r), red, green, blue);
                               },
                               {},
                               {},
                               {{"fit_black_matte", "Black Matte", ScreenBlackMatte}},
                               {{"Black Matte", 0, 2}},
                               ScreenRender,
                               ScreenDefaults};
  return kind;
}

// Defined here, so code outside can hold it only through a pointer and needs nothing of the
// compositor's types.
struct MatchReferences {
  corvaline::CompositorFitReferences references;
};

// make_shared stores the deleter with the object, so a holder can release it without seeing the
// struct's definition.
std::shared_ptr<MatchReferences> NewMatchReferences() { return std::make_shared<MatchReferences>(); }
void ResetMatchReferences(MatchReferences& m) { corvaline::ResetFitReferences(m.references); }

const MatchButton kMatchButtons[6] = {
    {"match_fg_level", "FG Level: FG to BG", MatchSideKind::kForeground, MatchPanelKind::kLevel},
    {"match_fg_gamma", "FG Gamma: FG to BG", MatchSideKind::kForeground, MatchPanelKind::kGamma},
    {"match_fg_black", "FG Black: FG to BG", MatchSideKind::kForeground, MatchPanelKind::kBlack},
    {"match_bg_level", "BG Level: BG to FG", MatchSideKind::kBackground, MatchPanelKind::kLevel},
    {"match_bg_gamma", "BG Gamma: BG to FG", MatchSideKind::kBackground, MatchPanelKind::kGamma},
    {"match_bg_black", "BG Black: BG to FG", MatchSideKind::kBackground, MatchPanelKind::kBlack},
};

// As one press of the dialog's button: the tables of the record first.
bool MatchPress(std::vector<uint8_t>& record, const MatchButton& button, const int (&fg)[3], const int (&bg)[3],
                MatchReferences& m) {
  auto& r = As<corvaline::CntrlRecord>(record);
  auto tables = std::make_unique<corvaline::CompositorTables>();
  corvaline::BuildCompositorTables(r, *tables);
  // Translates the host's enums into the compositor's. The last branch catches the rest, so a new
  // panel kind would be treated as kBlack until it gets a case of its own.
  const corvaline::MatchSide side = button.side == MatchSideKind::kForeground ? corvaline::MatchSide::kForeground
                                                                              : corvaline::MatchSide::kBackground;
  const corvaline::MatchPanel panel = button.panel == MatchPanelKind::kLevel   ? corvaline::MatchPanel::kLevel
                                      : button.panel == MatchPanelKind::kGamma ? corvaline::MatchPanel::kGamma
                                                                               : corvaline::MatchPanel::kBlack;
  return corvaline::MatchColors(r, *tables, side, panel, corvaline::ColorSample{{fg[0], fg[1], fg[2]}},
                                corvaline::ColorSample{{bg[0], bg[1], bg[2]}}, m.references);
}

// Resets the row's value together with the references tied to it; otherwise a later fit would
// still work from samples taken before the reset.
void ResetSliderRow(const EffectKind& kind, std::vector<uint8_t>& record, const cv::SliderRow& row,
                    cv::FitReferences& references, MatchReferences& match) {
  cv::ClickSliderLabel(record.data(), row);
  cv::ResetMatteReference(references, row);
  // Compares addresses, so pass the object KeyKind returns and not a copy, or the match references
  // are left as they were.
  if (&kind == &KeyKind()) corvaline::ResetFitReference(match.references, row);
}

void BackingOf(const EffectKind& kind, const std::vector<uint8_t>& record, int (&rgb)[3]) {
  const char* names[3] = {"backingRed", "backingGreen", "backingBlue"};
  // Each kind's table must have these three names as 16-bit fields, since a missing one would be
  // read from offset 0.
  for (int c = 0; c < 3; ++c) rgb[c] = cv::ReadInt16Field(record.data(), Offset(kind.fields, names[c]));
}

void AverageRect(const uint8_t* pixels, int32_t width, int32_t height, size_t stride, int32_t x, int32_t y,
                 int32_t w, int32_t h, int (&rgb)[3]) {
  // Clipping is done in 64 bits, because x + w can exceed the 32-bit range. In a frame 1920 wide,
  // x = 1900 with w = 100 is cut to columns 1900 to 1919, and x = -10 with w = 30 to columns 0 to
  // 19.
  int64_t x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  int64_t x1 = int64_t(x) + w, y1 = int64_t(y) + h;
  if (x1 > width) x1 = width;
  if (y1 > height) y1 = height;
  // An empty rectangle, or one wholly outside the frame, means the whole frame; x = 2000 in a
  // 1920-wide frame ends up here.
  if (w <= 0 || h <= 0 || x0 >= x1 || y0 >= y1) x0 = 0, y0 = 0, x1 = width, y1 = height;
  // A 7680 x 4320 frame of 255s sums to 8,460,288,000 per channel, more than 32 bits hold.
  uint64_t sum[3] = {0, 0, 0};
  for (int64_t row = y0; row < y1; ++row) {
    // Rows are stepped by stride, which may be larger than the visible width; the fourth byte of a
    // pixel is not averaged.
    const uint8_t* p = pixels + size_t(row) * stride + size_t(x0) * cv::kBytesPerPixel;
    for (int64_t col = x0; col < x1; ++col, p += cv::kBytesPerPixel)
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
  }
  const uint64_t count = uint64_t(x1 - x0) * uint64_t(y1 - y0);
  // The division rounds down, so 10 and 11 average to 10. A frame with no pixels gives 0, 0, 0
  // instead of dividing by zero.
  for (int c = 0; c < 3; ++c) rgb[c] = count ? int(sum[c] / count) : 0;
}

std::string RecordToHex(const std::vector<uint8_t>& record) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(record.size() * 2);
  // Two digits per byte, high half first: 0x3f becomes "3f". RecordFromHex reads the same order.
  for (uint8_t b : record) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 15]);
  }
  return text;
}

bool RecordFromHex(const std::string& text, size_t size, std::vector<uint8_t>& record) {
  // The length must match exactly, so a prefix, a space or a line end makes the text invalid.
  if (text.size() != size * 2) return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Decoded into a separate vector, so that a bad digit halfway through leaves the caller's record
  // as it was.
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    const int hi = digit(text[2 * i]), lo = digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // "a7" gives 10 * 16 + 7 = 167.
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  record = std::move(bytes);
  return true;
}

bool WriteControlFile(const std::string& path, const std::vector<uint8_t>& record, std::string& error) {
  if (path.empty()) {
    error = "no file named";
    return false;
  }
  // Placed beside the target, so the rename below stays within one directory; the process id keeps
  // two processes from sharing a temporary name.
  const std::string temporary = path + ".corvaline-tmp-" + std::to_string(getpid());
  FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) {
    error = std::string("cannot create: ") + std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(record.data(), 1, record.size(), f) == record.size();
  // Saved at once, because fclose may change errno.
  const int writeErrno = errno;
  // Buffered bytes may reach the disk only now, so a full disk can show up here although fwrite
  // succeeded.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    // If the write went through, the failure came from fclose and errno is its own; otherwise the
    // saved value is the one that counts.
    error = std::string("cannot write: ") + std::strerror(written ? errno : writeErrno);
    std::remove(temporary.c_str());
    return false;
  }
  // The old control file stays whole until this step replaces it in one go, so a failed export
  // never leaves a half-written file under the target name.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    // The message is built before the temporary file is removed, since remove may change errno.
    error = std::string("cannot replace: ") + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace obs_host
