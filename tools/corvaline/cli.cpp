/*
 * Turns command-line text into settings for a render. A record is a raw byte buffer whose layout
 * comes from a row of the kind table, and RenderRecord layers a base record, an optional
 * adjustment, the backing colour and the field assignments onto it. Other helpers parse numbers,
 * colours, rectangles, depths and pixel formats, read one frame of footage, and split processors
 * between frames in flight and zones within a frame. CheckRenderOptions runs many of the same
 * parsers for their errors alone and keeps outputs from landing on each other or on an input. Bad
 * options are thrown as UsageError, while unreadable records and missing frames become
 * RuntimeError.
 */
#include "tools/corvaline/cli.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <unistd.h>

#include "effects/corvaline/record.h"
#include "tools/corvaline/frames.h"
#include "framework/processors.h"
#include "framework/record_file.h"
#include "effects/veltrane/parameters.h"
#include "effects/veltrane/record.h"
#include "effects/tessamar/parameters.h"
#include "effects/tessamar/record.h"

namespace cli {
namespace {

// Views the buffer in place, without a copy or a size check, so the bytes must hold at least
// sizeof(Record). FactoryRecord meets this by allocating the size given in the same table row as
// the callbacks that cast.
template <class Record>
Record& As(uint8_t* bytes) {
  return *reinterpret_cast<Record*>(bytes);
}

// Each row ties a size to the callbacks that cast to that same record type; mixing types within a
// row would read or write past the buffer. Lookups hand out references into this static array, so
// they stay valid for the whole run. The error texts in KindNamed and KindOfFile list names and
// extensions by hand and have to follow a change here.
const RecordKind kKinds[] = {
    {"corvaline", "orv", sizeof(corvaline::CntrlRecord),
     [](uint8_t* r) { corvaline::SetCompositorDefaults(As<corvaline::CntrlRecord>(r)); }, corvaline::CompositorFieldTable,
     [](uint8_t* r, int red, int green, int blue) { corvaline::ApplyBackingColor(As<corvaline::CntrlRecord>(r), red, green, blue); }},
    {"veltrane", "vtr", sizeof(veltrane::CntrlRecord),
     [](uint8_t* r) { veltrane::SetGrainDefaults(As<veltrane::CntrlRecord>(r)); }, veltrane::GrainFieldTable,
     [](uint8_t* r, int red, int green, int blue) { veltrane::ApplyBackingColor(As<veltrane::CntrlRecord>(r), red, green, blue); }},
    {"tessamar", "tmr", sizeof(tessamar::CntrlRecord),
     [](uint8_t* r) { tessamar::SetScreenDefaults(As<tessamar::CntrlRecord>(r)); }, tessamar::ScreenFieldTable,
     [](uint8_t* r, int red, int green, int blue) { tessamar::ApplyBackingColor(As<tessamar::CntrlRecord>(r), red, green, blue); }},
};

// SetField refuses these names in both of its forms, so they change through applyBacking, which
// takes all three channels at once.
bool IsBackingField(const std::string& name) {
  return name == "backingRed" || name == "backingGreen" || name == "backingBlue" || name == "screenColor";
}

std::string Extension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "shots.v2/take" has no extension, rather
  // than "v2/take".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot + 1);
}

// A typed float as a record stores it: rounded once to single precision. A
// value that is not finite, overflows single precision, or underflows it (a
// non-zero number that would be stored as 0 or as a denormal) is refused.
float ParseStoredFloat(const std::string& name, const std::string& value) {
  char* end = nullptr;
  errno = 0;
  // The double serves only to classify the input. The result comes from strtof on the original
  // text, because narrowing this double would round a second time.
  const double typed = std::strtod(value.c_str(), &end);
  // strtod skips leading blanks and stops quietly at the first character it can't use, so both
  // ends are checked. Empty text needs its own test, since there the end pointer already sits on
  // the terminator.
  if (value.empty() || *end != '\0' || std::isspace(static_cast<unsigned char>(value[0])))
    throw UsageError(name + ": '" + value + "' is not a number");
  // Catches the words strtod accepts, such as "inf" and "nan", and also numbers like 1e999 that
  // overflow a double to infinity.
  if (!std::isfinite(typed)) throw UsageError(name + ": '" + value + "' is not a finite number");
  const float stored = std::strtof(value.c_str(), nullptr);
  if (std::isinf(stored)) throw UsageError(name + ": '" + value + "' overflows single precision");
  if (typed != 0.0 && std::fabs(stored) < FLT_MIN)
    throw UsageError(name + ": '" + value + "' underflows single precision");
  return stored;
}

}  // namespace

namespace {
// Atomic so that one thread can set it while others poll it. Nothing here resets it: once
// requested, an interrupt stays requested for the rest of the process.
std::atomic<bool> gInterruptRequested{false};
}  // namespace

void RequestInterrupt() { gInterruptRequested = true; }
bool InterruptRequested() { return gInterruptRequested; }

const RecordKind& KindNamed(const std::string& name) {
  for (const RecordKind& k : kKinds)
    if (name == k.name) return k;
  throw UsageError("unknown record kind '" + name + "' (corvaline, veltrane or tessamar)");
}

// An explicit kind wins before the path is looked at, so a misspelt kind fails even when the
// extension is good. Extensions match case-sensitively: ".ORV" is not recognised.
const RecordKind& KindOfFile(const std::string& path, const std::string& kindOption) {
  if (!kindOption.empty()) return KindNamed(kindOption);
  const std::string ext = Extension(path);
  for (const RecordKind& k : kKinds)
    if (ext == k.extension) return k;
  throw UsageError(path + ": cannot tell the record kind from the extension (use .orv, .vtr, .tmr or --kind)");
}

std::vector<uint8_t> FactoryRecord(const RecordKind& kind) {
  // Zero-filled first, so bytes that setDefaults leaves alone, such as padding, have a fixed value
  // in the written file.
  std::vector<uint8_t> record(kind.size, 0);
  kind.setDefaults(record.data());
  return record;
}

std::vector<uint8_t> ReadRecordFile(const RecordKind& kind, const std::string& path) {
  std::vector<uint8_t> record;
  std::string error;
  if (!cv::ReadRecordFile(path, kind.size, kind.name, record, error)) throw RuntimeError(path + ": " + error);
  return record;
}

void WriteRecordFile(const std::string& path, const std::vector<uint8_t>& record, bool replace) {
  footage::WriteFile(path, record.data(), record.size(), replace);
}

// Accepts FIELD=VALUE, which stores the typed value, or FIELD@POSITION, which goes through the
// field's slider. It edits the record in place, and every check throws before the write, so a
// refused assignment leaves the record as it was.
void SetField(const RecordKind& kind, std::vector<uint8_t>& record, const std::string& assignment) {
  const size_t at = assignment.find('@');
  // An '=' anywhere selects the value form, even if an '@' is present too. A leading '@' has no
  // field name and falls through to the syntax error below.
  if (at != std::string::npos && at > 0 && assignment.find('=') == std::string::npos) {
    const std::string name = assignment.substr(0, at);
    if (IsBackingField(name)) throw UsageError(name + ": the backing fields are set with --backing R,G,B");
    const cv::RecordFieldTable table = kind.fields();
    if (!cv::FindField(table, name.c_str()))
      throw UsageError(name + ": no such field in a " + std::string(kind.name) + " record");
    const cv::SliderRow* row = SliderRowOf(kind, name);
    if (!row) throw UsageError(name + ": no slider sets this field (give " + name + "=VALUE)");
    // The slider runs 0 to 100; its number box takes typed positions up to 999.
    const int64_t position = ParseInteger(name + "@", assignment.substr(at + 1), 0, 999);
    cv::ApplySliderPosition(record.data(), *row, int32_t(position));
    return;
  }
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0) throw UsageError("'" + assignment + "': expected FIELD=VALUE or FIELD@POSITION");
  const std::string name = assignment.substr(0, eq);
  const std::string value = assignment.substr(eq + 1);
  // Tested before the table lookup so that the user is pointed to --backing.
  if (IsBackingField(name)) throw UsageError(name + ": the backing fields are set with --backing R,G,B");
  const cv::RecordFieldTable table = kind.fields();
  const cv::RecordField* field = cv::FindField(table, name.c_str());
  if (!field) throw UsageError(name + ": no such field in a " + std::string(kind.name) + " record");
  if (field->type == cv::FieldType::kFloat32) {
    cv::WriteFloatField(record.data(), field->offset, ParseStoredFloat(name, value));
  } else {
    // The 16-bit limits make the cast below lossless: 40000 is refused here instead of being
    // stored as -25536.
    const int64_t v = ParseInteger(name, value, INT16_MIN, INT16_MAX);
    cv::WriteInt16Field(record.data(), field->offset, static_cast<int16_t>(v));
  }
}

int64_t ParseInteger(const std::string& option, const std::string& text, int64_t lo, int64_t hi) {
  const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  // A minus counts as a sign only when something follows it. A lone "-" therefore starts at index
  // 0 and fails the digit test, while empty text fails on the next line.
  size_t i = text.size() > 1 && text[0] == '-' ? 1 : 0;
  if (i == text.size()) throw UsageError(option + ": '" + text + "' is not an integer");
  // Digits only, accumulated with a bound so that no value wraps.
  const bool negative = i == 1;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') throw UsageError(option + ": '" + text + "' is not an integer");
    magnitude = magnitude * 10 + uint64_t(text[i] - '0');
    if (magnitude > (uint64_t(1) << 62)) throw UsageError(option + ": '" + text + "' is out of range (" + range + ")");
  }
  const int64_t value = negative ? -int64_t(magnitude) : int64_t(magnitude);
  if (value < lo || value > hi) throw UsageError(option + ": '" + text + "' is out of range (" + range + ")");
  return value;
}

namespace {

// Splits "a,b,c" into exactly `count` fields.
std::vector<std::string> SplitFields(const std::string& option, const std::string& text, size_t count,
                                     const char* form) {
  std::vector<std::string> parts;
  size_t from = 0;
  // Empty pieces are kept so that the checks after the loop can see them: "1,,3" splits into three
  // parts and is then refused for the empty one, and "1,2,3," has a fourth part and fails the
  // count. Callers may therefore index the parts and read the first character of each.
  for (;;) {
    const size_t comma = text.find(',', from);
    parts.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  if (parts.size() != count) throw UsageError(option + ": '" + text + "' is not " + form);
  for (const auto& p : parts)
    if (p.empty()) throw UsageError(option + ": '" + text + "' is not " + form);
  return parts;
}

}  // namespace

// Channels are written as they are parsed, so when a later one throws, the earlier ones have
// already changed in rgb.
void ParseColor(const std::string& option, const std::string& text, int (&rgb)[3]) {
  const std::vector<std::string> parts = SplitFields(option, text, 3, "R,G,B");
  for (int c = 0; c < 3; ++c) {
    const std::string& p = parts[c];
    // The sign is recognised only to choose the message: "-5" is reported as outside 0 to 255, not
    // as malformed text.
    const size_t digitsFrom = p[0] == '-' ? 1 : 0;
    if (digitsFrom == p.size() || p.find_first_not_of("0123456789", digitsFrom) != std::string::npos)
      throw UsageError(option + ": '" + text + "' is not R,G,B");
    if (digitsFrom == 1 || p.size() - p.find_first_not_of('0') > 3 || std::stoi(p) > 255)
      throw UsageError(option + ": '" + text + "': channels are 0 to 255");
    rgb[c] = std::stoi(p);
  }
}

Rect ParseRect(const std::string& option, const std::string& text) {
  const std::vector<std::string> parts = SplitFields(option, text, 4, "X,Y,W,H");
  Rect r;
  r.x = int32_t(ParseInteger(option, parts[0], 0, INT32_MAX));
  r.y = int32_t(ParseInteger(option, parts[1], 0, INT32_MAX));
  r.width = int32_t(ParseInteger(option, parts[2], 1, INT32_MAX));
  r.height = int32_t(ParseInteger(option, parts[3], 1, INT32_MAX));
  // Added in 64 bits because the 32-bit sum could overflow. X 2147483647 with width 1 reaches
  // 2147483648 and is refused, so later code can compute x + width and y + height in int32_t.
  if (int64_t(r.x) + r.width > INT32_MAX || int64_t(r.y) + r.height > INT32_MAX)
    throw UsageError(option + ": '" + text + "' reaches past 32-bit coordinates");
  return r;
}

// Nine significant digits are enough to tell any two single-precision values apart, so 0.1 shows
// as 0.100000001 and parses back to the same float. The buffer has ample room for the longest text
// of either format.
std::string FieldValueText(const cv::RecordField& field, const uint8_t* record) {
  char text[40];
  if (field.type == cv::FieldType::kFloat32)
    std::snprintf(text, sizeof text, "%.9g", double(cv::ReadFloatField(record, field.offset)));
  else
    std::snprintf(text, sizeof text, "%d", cv::ReadInt16Field(record, field.offset));
  return text;
}

// Lists fields in table order. The blanks around '=' are for reading only; SetField would take
// them as part of the name and the value.
std::string ShowRecord(const RecordKind& kind, const std::vector<uint8_t>& record) {
  const cv::RecordFieldTable table = kind.fields();
  std::string out;
  for (int i = 0; i < table.count; ++i)
    out += std::string(table.fields[i].name) + " = " + FieldValueText(table.fields[i], record.data()) + "\n";
  return out;
}

cv::Image ReadImage(const std::string& path) { return footage::ReadImageFile(path); }

// Reads one frame into either deepImage or image, never both, so callers have to test the deep
// flag before choosing one.
FootageFrame ReadFootageFrame(const std::string& path, const std::string& frameText, const std::string& colorspace) {
  const footage::Spec spec = footage::ParseSpec(path);
  if (spec.kind == footage::Kind::kStream) throw UsageError("-: give a picture, a sequence or a clip to sample");
  const bool still = spec.kind == footage::Kind::kStill;
  if (frameText.empty() && !still)
    throw UsageError(path + ": " + (spec.kind == footage::Kind::kSequence ? "a sequence" : "a clip") +
                     " holds many frames: give --frame N");
  const int64_t frame = still ? 0 : ParseInteger("--frame", frameText, 0, kMaxFrameNumber);
  // The number is parsed and dropped: it doesn't select anything for a still, but a malformed
  // --frame is still reported.
  if (still && !frameText.empty()) ParseInteger("--frame", frameText, 0, kMaxFrameNumber);  // a still is every frame
  footage::SourceOptions options;
  options.colorspace = colorspace;
  const std::unique_ptr<footage::Source> source = footage::OpenSource(path, options);
  const std::vector<int64_t>& frames = source->frames();
  // The binary search relies on the source listing its frames in ascending order.
  if (!still && !std::binary_search(frames.begin(), frames.end(), frame)) {
    // Shows just the first and last frame, so gaps stay hidden: with frames 1, 2 and 5, asking for
    // 3 reports "1-5".
    const std::string range = frames.empty() ? "none" : std::to_string(frames.front()) + "-" + std::to_string(frames.back());
    throw RuntimeError((spec.kind == footage::Kind::kSequence ? spec.FramePath(frame) : path) + ": frame " +
                       std::to_string(frame) + ": missing (" + path + " has frames " + range + ")");
  }
  FootageFrame read;
  // Naming a colour space other than raw forces the deep read even from a shallow source, the same
  // rule AsksForSixteenBits applies.
  read.deep = source->deep() || (!colorspace.empty() && colorspace != "raw");
  if (read.deep) source->Read(frame, read.deepImage);
  else source->Read(frame, read.image);
  return read;
}

cv::Image Opaque(const cv::Image& image) {
  cv::Image out = image;
  // Starts at index 3 and steps by 4, which assumes interleaved four-component pixels with alpha
  // last. The caller's image is untouched because the loop works on a copy.
  for (size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  return out;
}

// Returns an empty string both for an output that was not given and for one given an empty path;
// CheckRenderOptions likewise ignores empty paths.
std::string ExtraOutput(const RenderOptions& options, const std::string& name) {
  for (const auto& e : options.extraOutputs)
    if (e.first == name) return e.second;
  return "";
}

// Order decides which setting wins: the control file or factory defaults, then adjust (which may
// be null), then --backing, then the assignments in the order given. Setting a field twice keeps
// the last value.
std::vector<uint8_t> RenderRecord(const RecordKind& kind, const RenderOptions& options, void (*adjust)(uint8_t*)) {
  std::vector<uint8_t> record = options.controls.empty() ? FactoryRecord(kind) : ReadRecordFile(kind, options.controls);
  if (adjust) adjust(record.data());
  if (!options.backingText.empty()) {
    int rgb[3];
    ParseColor("--backing", options.backingText, rgb);
    kind.applyBacking(record.data(), rgb[0], rgb[1], rgb[2]);
  }
  for (const auto& s : options.sets) SetField(kind, record, s);
  return record;
}

namespace {

int ProcessorCount() {
  const int n = cv::AvailableProcessors();
  return n > 0 ? n : 1;
}

}  // namespace

// An explicit --threads counts per frame and is not divided by the frames in flight. Otherwise the
// processors are shared out, rounding up so none sits idle: 16 processors over 3 frames give (16 +
// 2) / 3 = 6 zones each.
int ZoneCount(const RenderOptions& options, int32_t frameHeight, int framesInFlight) {
  int64_t zones = 0;
  if (!options.threadsText.empty()) {
    zones = ParseInteger("--threads", options.threadsText, 1, kMaxZones);
  } else {
    const int jobs = std::max(1, framesInFlight);
    zones = std::max(1, (ProcessorCount() + jobs - 1) / jobs);
  }
  // More zones than rows would leave some without a row. A height of 0 or less applies no cap.
  if (frameHeight > 0 && zones > frameHeight) zones = frameHeight;
  return int(zones);
}

int JobCount(const RenderOptions& options, uint64_t bytesPerFrameInFlight, size_t frameCount) {
  int64_t jobs = 0;
  if (!options.jobsText.empty()) {
    jobs = ParseInteger("--jobs", options.jobsText, 1, kMaxJobs);
  } else {
    jobs = ProcessorCount();
    // A frame size of 0 sets no memory limit. An explicit --jobs skips this budget altogether.
    const uint64_t fit = bytesPerFrameInFlight ? kFrameBudgetBytes / bytesPerFrameInFlight : uint64_t(jobs);
    // With 8 processors and room for 3 frames this gives 3 jobs. The outer max keeps one job when
    // a single frame exceeds the budget, where the division yields 0.
    jobs = std::max<int64_t>(1, std::min<int64_t>(jobs, int64_t(std::min<uint64_t>(fit, kMaxJobs))));
  }
  if (frameCount > 0 && uint64_t(jobs) > frameCount) jobs = int64_t(frameCount);
  return int(jobs);
}

namespace {

// The absolute path with every symlink resolved, also those whose target does
// not exist yet (a link to an output that a run is about to create).
std::filesystem::path ResolvedPath(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  if (ec) return path;
  // The bound ends the walk if links keep leading to further links; the path reached by then is
  // only normalised as text.
  for (int hops = 0; hops < 40; ++hops) {
    // weakly_canonical resolves the part that exists and keeps the rest as written, so a link with
    // a missing target can remain as the last component. The steps below follow such a link by
    // hand.
    const fs::path resolved = fs::weakly_canonical(p, ec);
    if (ec) return p.lexically_normal();
    if (!fs::is_symlink(fs::symlink_status(resolved, ec))) return resolved;
    const fs::path target = fs::read_symlink(resolved, ec);
    if (ec) return resolved;
    // A relative target counts from the link's own directory: /out/a.png pointing to b.png becomes
    // /out/b.png.
    p = target.is_absolute() ? target : resolved.parent_path() / target;
  }
  return p.lexically_normal();
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  // When both exist, device and inode decide, which also catches hard links that path comparison
  // would miss. If either is missing, as an output often is before the run, the resolved paths are
  // compared instead.
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return ResolvedPath(a) == ResolvedPath(b);
}

Depth ParseDepth(const std::string& text) {
  if (text.empty() || text == "auto") return Depth::kAuto;
  if (text == "8") return Depth::k8;
  if (text == "16") return Depth::k16;
  throw UsageError("--depth: '" + text + "' is not 8, 16 or auto");
}

bool Rgba64(const RenderOptions& o) {
  if (o.pixFmt.empty() || o.pixFmt == "bgra") return false;
  if (o.pixFmt == "rgba64le") return true;
  throw UsageError("--pix-fmt: '" + o.pixFmt + "' is not bgra or rgba64le");
}

// Says whether the options call for 16-bit work under automatic depth; "raw" counts as no
// conversion. The DPX text is not validated here, which is DpxBitsOption's task.
bool AsksForSixteenBits(const RenderOptions& o) {
  auto named = [](const std::string& space) { return !space.empty() && space != "raw"; };
  return named(o.colorspaceIn) || named(o.colorspaceOut) || !o.dpxBitsText.empty();
}

// Returns 0 when the option was not given. Matching the exact strings first means stoi can't fail.
int DpxBitsOption(const RenderOptions& o) {
  if (o.dpxBitsText.empty()) return 0;
  if (o.dpxBitsText == "10" || o.dpxBitsText == "12" || o.dpxBitsText == "16") return std::stoi(o.dpxBitsText);
  throw UsageError("--dpx-bits: '" + o.dpxBitsText + "' is not 10, 12 or 16");
}

Depth CheckDepth(const std::string& depthText, const std::string& colorspaceIn, const std::string& colorspaceOut) {
  const Depth depth = ParseDepth(depthText);
  if (depth == Depth::k8 && (!colorspaceIn.empty() || !colorspaceOut.empty()))
    throw UsageError(std::string(colorspaceIn.empty() ? "--colorspace-out" : "--colorspace-in") +
                     " converts at 16 bits, not with --depth 8");
  return depth;
}

// An explicit depth settles the matter: --depth 8 gives false even for deep input. Only auto looks
// at the input and the other options.
bool AtSixteenBits(Depth depth, bool deepInput, bool asksForSixteenBits) {
  return depth == Depth::k16 || (depth == Depth::kAuto && (deepInput || asksForSixteenBits));
}

// The parsed values are discarded; these calls are made for the errors they throw. The limits for
// --threads and --jobs match those in ZoneCount and JobCount, so options that pass here parse
// there too.
void CheckRenderOptions(const RenderOptions& o, const std::vector<std::string>& previewOnly) {
  ParseDepth(o.depthText);
  Rgba64(o);
  CheckDepth(o.depthText, o.colorspaceIn, o.colorspaceOut);
  DpxBitsOption(o);
  if (ParseDepth(o.depthText) == Depth::k8 && !o.dpxBitsText.empty())
    throw UsageError("--dpx-bits writes 16-bit renders, not --depth 8 (whose DPX outputs are 8-bit)");
  if (!o.threadsText.empty()) ParseInteger("--threads", o.threadsText, 1, kMaxZones);
  if (!o.jobsText.empty()) ParseInteger("--jobs", o.jobsText, 1, kMaxJobs);
  if (!o.pngLevelText.empty())
    ParseInteger("--png-level", o.pngLevelText, footage::kFastestPngLevel, footage::kSmallestPngLevel);
  if (o.overwrite && o.skipExisting) throw UsageError("--overwrite and --skip-existing exclude each other");
  if (!o.backingText.empty()) {
    int rgb[3];
    ParseColor("--backing", o.backingText, rgb);
  }
  if (!o.preview)
    for (const auto& n : previewOnly)
      if (!ExtraOutput(o, n).empty()) throw UsageError(n + " needs --preview (the render command writes no such image)");
  // Every output on a path of its own, and none on an input or the control file.
  std::vector<std::pair<std::string, std::string>> outputs = {{"-o", o.output}};
  for (const auto& e : o.extraOutputs)
    if (!e.second.empty()) outputs.push_back(e);
  for (size_t i = 0; i < outputs.size(); ++i) {
    // Starting at i + 1 compares each pair once and never an output with itself. Two outputs on
    // "-" count as the same file, so only one can go to standard output.
    for (size_t j = i + 1; j < outputs.size(); ++j)
      if (SameFile(outputs[i].second, outputs[j].second))
        throw UsageError(outputs[i].first + " and " + outputs[j].first + " name the same file " + outputs[j].second);
    std::vector<std::string> inputs = o.inputs;
    if (!o.controls.empty()) inputs.push_back(o.controls);
    // "-" is exempt because as an input and as an output it names different streams; SameFile sees
    // equal text and would refuse a run that reads from one pipe and writes to another.
    for (const auto& in : inputs)
      if (outputs[i].second != "-" && in != "-" && SameFile(outputs[i].second, in))
        throw UsageError(outputs[i].first + " " + outputs[i].second + " is also an input");
  }
}

}  // namespace cli
