// Shared pieces of the `corvaline` command-line renderer: errors with their
// exit statuses, record kinds and record files, FIELD=VALUE edits, checked
// number parsing, images, and the options each command takes.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/black_matte_fit.h"
#include "framework/record_fields.h"
#include "framework/slider_table.h"
#include "framework/image.h"
#include "tools/footage/footage.h"

namespace cli {

// Exit statuses: 0 done, 1 the work failed, 2 the command line is wrong, 130 interrupted.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct RuntimeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An interrupt (SIGINT, SIGTERM) asks the running render to stop: it ends at
// the next frame with InterruptedError, and its outputs' temporaries are
// removed as for any failure. Exit status 130.
struct InterruptedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
void RequestInterrupt();
bool InterruptRequested();

// Runs one command line (argv[0] is the program) and returns its exit status.
// Never calls exit(); messages go to stderr, results to stdout, and stdout is
// flushed and checked before returning.
int RunCli(int argc, const char* const* argv);

// One kind of control record.
struct RecordKind {
  const char* name;       // "corvaline", "veltrane", "tessamar"
  const char* extension;  // "orv", "vtr", "tmr"
  uint32_t size;
  void (*setDefaults)(uint8_t* record);
  cv::RecordFieldTable (*fields)();
  // The record part of the backing-colour pick.
  void (*applyBacking)(uint8_t* record, int red, int green, int blue);
};

const RecordKind& KindNamed(const std::string& name);                                  // UsageError if unknown
const RecordKind& KindOfFile(const std::string& path, const std::string& kindOption);  // by --kind or extension

// A zero-filled record with the kind's factory defaults.
std::vector<uint8_t> FactoryRecord(const RecordKind& kind);
// Reads a record file, which must hold exactly the kind's record size (at
// most one byte more is read from a longer file, stream or device).
std::vector<uint8_t> ReadRecordFile(const RecordKind& kind, const std::string& path);
// Writes a record file through the footage writer: a regular file (or the
// target of a link) atomically, a device or FIFO straight through. Without
// `replace`, an existing file is refused ("exists"), also one another process
// creates meanwhile.
void WriteRecordFile(const std::string& path, const std::vector<uint8_t>& record, bool replace = true);

// FIELD=VALUE on a record, or FIELD@P: what the dialog's slider at position
// P (0 to 100, or typed into its number box up to 999) stores, through the
// slider's own setter. The four backing fields are refused (only the
// backing-colour rule writes them). Integers must fit the field's 16 bits;
// floats are rounded once to single precision, and values that are not finite,
// overflow single precision or underflow it (a non-zero value stored as 0 or as
// a denormal) are refused.
void SetField(const RecordKind& kind, std::vector<uint8_t>& record, const std::string& assignment);
// A field's value as text; floats with enough digits to read back exactly.
std::string FieldValueText(const cv::RecordField& field, const uint8_t* record);
// Every field, one "name = value" a line; floats with enough digits to read back exactly.
std::string ShowRecord(const RecordKind& kind, const std::vector<uint8_t>& record);

// What a field is: the dialog's caption and panel, and its meaning ("" where
// none). A group member's caption is the panel's name and its channel.
struct FieldDescription {
  std::string caption, panel, meaning;
};
FieldDescription DescribeField(const RecordKind& kind, const std::string& field);
// The slider row of a field, or null for a field no slider edits.
const cv::SliderRow* SliderRowOf(const RecordKind& kind, const std::string& field);
// `record fields`: every field's caption, panel and meaning, one a line.
std::string ShowFields(const RecordKind& kind);
// `record show --positions`: every field's value, slider position (@P; "-"
// for a field no slider edits), caption and panel, one a line.
std::string ShowPositions(const RecordKind& kind, const std::vector<uint8_t>& record);

// Checked numbers: decimal digits with an optional minus sign, within [lo, hi];
// otherwise a UsageError naming the option and the text.
int64_t ParseInteger(const std::string& option, const std::string& text, int64_t lo, int64_t hi);
// "R,G,B" with each channel 0..255.
void ParseColor(const std::string& option, const std::string& text, int (&rgb)[3]);

// A rectangle of a picture, from its top-left corner.
struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
};
// "X,Y,W,H": X and Y at least 0, W and H at least 1, X + W and Y + H within 32 bits.
Rect ParseRect(const std::string& option, const std::string& text);

cv::Image ReadImage(const std::string& path);
// One frame of a picture, a sequence or a clip (clips number their frames from
// 0), for the samples: `frameText` ("--frame N") picks it; a still is every
// frame; a sequence or clip without --frame is a command-line error.
// Footage deeper than 8 bits is read at 16 bits (`deep` set, `deepImage`
// filled, with the colour-space rules of a 16-bit render: `colorspace` as
// --colorspace-in gives it), other footage at 8 unless a colour space is
// named (conversions run at 16 bits).
struct FootageFrame {
  bool deep = false;
  cv::Image image;
  cv::DeepImage deepImage;
};
FootageFrame ReadFootageFrame(const std::string& path, const std::string& frameText,
                              const std::string& colorspace = "");
// A copy with the fourth byte of every pixel 255, for preview pictures.
cv::Image Opaque(const cv::Image& image);

// The options shared by the render commands (raw texts as typed; checked by
// the command).
struct RenderOptions {
  std::vector<std::string> inputs;   // positional
  std::string output;                // -o
  std::string controls;              // --controls
  std::vector<std::string> sets;     // --set
  std::string backingText;           // --backing
  bool preview = false;              // --preview
  std::string threadsText;           // --threads
  // Extra output options of the command, e.g. {"--matte", FILE}; FILE empty if not given.
  std::vector<std::pair<std::string, std::string>> extraOutputs;
  // Footage and the frame loop.
  std::string framesText;            // --frames
  bool framesGiven = false;          // --frames was given (an empty list is an error, not "all")
  std::string startText;             // --start
  std::string sizeText;              // --size WxH
  std::string codec;                 // --codec
  bool holdLast = false;             // --hold-last
  std::string maxPixelsText;         // --max-pixels
  std::string jobsText;              // --jobs
  bool quiet = false;                // --quiet
  bool stats = false;                // --stats
  bool overwrite = false;            // --overwrite, -y
  bool skipExisting = false;         // --skip-existing
  // Sample depth of the pipeline and the footage: "8", "16" or "auto" (16
  // when any input is deeper than 8 bits or a colour space is named). Empty: auto.
  std::string depthText;             // --depth
  bool exrFloat = false;             // --exr-float: 16-bit EXR outputs as float, not half
  std::string pngLevelText;          // --png-level: PNG outputs' deflate level
  std::string pixFmt;                // --pix-fmt of '-': bgra (default) or rgba64le
  std::string colorspaceIn;          // --colorspace-in: the footage's colour space at 16 bits ("raw": none)
  std::string colorspaceOut;         // --colorspace-out: the outputs' colour space at 16 bits
  std::string dpxBitsText;           // --dpx-bits: 10, 12 or 16 for DPX outputs at 16 bits (default: by the inputs)
};

// The depth a render runs at, from --depth and whether an input is deep.
enum class Depth { k8, k16, kAuto };
Depth ParseDepth(const std::string& text);  // UsageError for anything else
// --depth with the colour-space options: UsageError for a depth that is not
// 8, 16 or auto, and for a colour space named with --depth 8.
Depth CheckDepth(const std::string& depthText, const std::string& colorspaceIn, const std::string& colorspaceOut);
// Whether footage is keyed at 16 bits: --depth 16, or auto with an input
// deeper than 8 bits or an option that acts at 16 bits.
bool AtSixteenBits(Depth depth, bool deepInput, bool asksForSixteenBits);
// Whether an option that acts at 16 bits only is given: --colorspace-in or
// --colorspace-out naming a space to convert (not raw), --dpx-bits.
bool AsksForSixteenBits(const RenderOptions& options);
// --dpx-bits: 10, 12 or 16; 0 when not given (UsageError for anything else).
int DpxBitsOption(const RenderOptions& options);
bool Rgba64(const RenderOptions& options);  // --pix-fmt rgba64le (UsageError for an unknown name)

// The zone count of a render: --threads, or cv::AvailableProcessors() shared out
// among the frames in flight. Zones past the frame's row count would get no
// rows, so a render never runs more zones than its frame has rows (the bytes
// are the same for every zone count).
constexpr int kMaxZones = 1024;
int ZoneCount(const RenderOptions& options, int32_t frameHeight, int framesInFlight = 1);
// Frames in flight: --jobs, or cv::AvailableProcessors() while their
// images stay within kFrameBudgetBytes (at least one).
constexpr int kMaxJobs = 256;
constexpr uint64_t kFrameBudgetBytes = uint64_t(1) << 30;
int JobCount(const RenderOptions& options, uint64_t bytesPerFrameInFlight, size_t frameCount);

std::string ExtraOutput(const RenderOptions& options, const std::string& name);  // "" if not given
// The record of a render: --controls or the factory defaults, then
// `adjust` (a command's own settings, if any), then --backing, then --set.
std::vector<uint8_t> RenderRecord(const RecordKind& kind, const RenderOptions& options,
                                  void (*adjust)(uint8_t* record) = nullptr);
// Checks the options before anything is read: numbers, --preview needs,
// two outputs on one path, an output on an input's path.
void CheckRenderOptions(const RenderOptions& options, const std::vector<std::string>& previewOnly);

int CommandComposite(const RenderOptions& options);
int CommandKey(const RenderOptions& options);
int CommandDegrain(const RenderOptions& options);
int CommandCorrect(const RenderOptions& options);

struct RecordOptions {
  std::string action;  // "defaults", "show", "set", "fields"
  std::string kindName;
  std::string file;
  std::vector<std::string> assignments;
  std::string backingText;
  bool overwrite = false;  // defaults: -y, replace an existing file
  bool positions = false;  // show --positions
};
int CommandRecord(const RecordOptions& options);

struct FitOptions {
  std::string fit;  // "black-matte", "white-matte", "screen-values"
  std::string file;
  std::string kindName;
  std::string sampleText;
  std::vector<std::string> sampleRect;  // X,Y,W,H IMAGE
  std::string brightText, darkText;
  std::string frameText;  // --frame: the frame of a sequence or clip the rectangle is taken from
  std::string colorspace;  // --colorspace-in: the space of the footage --sample-rect reads
};
int CommandFit(const FitOptions& options);

// One occurrence of an option whose meaning depends on its place on the
// command line, with its values.
struct OrderedOption {
  std::string option;
  std::vector<std::string> values;
};
// fit match: presses of "FG to BG" / "BG to FG"; the sample options after a
// --press belong to it, reference seeds may stand anywhere.
struct FitMatchOptions {
  std::string file;
  std::vector<OrderedOption> steps;  // in command-line order
};
int CommandFitMatch(const FitMatchOptions& options);

int CommandSample(const std::string& image, const std::string& rect, const std::string& frameText = "",
                  const std::string& colorspace = "");

// setup: the control file's setup dialog as a local web page (cmd_setup.cpp).
struct SetupOptions {
  std::string foreground, background, controls, framesText, listen;
  std::string depthText;     // --depth, as the render commands take it
  std::string colorspaceIn;  // --colorspace-in, as the render commands take it
  bool open = false;
};
int CommandSetup(const SetupOptions& options);

// True when both paths name the same file: the same file once symlinks are
// resolved, or the same (device, inode) when both exist.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace cli
