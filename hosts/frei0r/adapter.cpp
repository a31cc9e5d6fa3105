#include "hosts/frei0r/adapter.h"

#include <frei0r.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

#include "framework/frame.h"
#include "framework/image.h"
#include "framework/numeric.h"
#include "framework/processors.h"
#include "framework/record_file.h"
#include "tools/footage/footage.h"

namespace frei0r_host {

namespace {

constexpr double kPositionsPerUnit = 100.0;  // a double 0..1 spans the slider's 0..100
constexpr long kMaxTypedPosition = 999;      // the number boxes take typed positions up to 999
constexpr int kMatteSourceEntries = 3;       // "None", "FG Image", "BG Image"
constexpr double kColorScale = 255.0;
constexpr long kMaxChannel = 255;

long RoundedClamped(double v, long low, long high) {
  const long r = std::lround(v);
  return r < low ? low : (r > high ? high : r);
}

std::vector<uint8_t> FactoryRecord(const Service& service) {
  std::vector<uint8_t> record(service.recordSize, 0);
  service.setDefaults(record.data());
  return record;
}

// Empty when `path` names a regular file (after links), else the reason.
// Files are only ever opened after this: opening a FIFO waits for a writer
// and a device may never end, either of which would hang the host.
std::string NotRegularFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::string("cannot open: ") + std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory";
  if (!S_ISREG(st.st_mode)) return "is not a regular file (a device, a FIFO or a socket)";
  return "";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of hexadecimal text, white space ignored; false for any other
// character or an odd number of digits.
bool HexBytes(const std::string& text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    const int d = HexDigit(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      bytes.push_back(static_cast<uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  return high < 0;
}

// The marker of frames rendered without the record the project names: a
// border of red and white diagonal bands, opaque.
void DrawUnreadableMarker(uint8_t* out, int32_t width, int32_t height) {
  const int32_t border = std::max<int32_t>(1, std::min(width, height) / 16);
  const int32_t band = std::max<int32_t>(2, border);
  for (int32_t y = 0; y < height; ++y) {
    const bool edgeRow = y < border || y >= height - border;
    for (int32_t x = 0; x < width; ++x) {
      if (!edgeRow && x >= border && x < width - border) {
        x = width - border - 1;  // skip the inside of the row
        continue;
      }
      uint8_t* p = out + (static_cast<size_t>(y) * width + x) * cv::kBytesPerPixel;
      const bool red = ((x + y) / band) % 2 == 0;
      p[0] = 255;
      p[1] = red ? 0 : 255;
      p[2] = red ? 0 : 255;
      p[3] = 255;
    }
  }
}

}  // namespace

Instance::Instance(const Service& service, int32_t width, int32_t height)
    : service_(service), width_(width), height_(height), values_(service.params.size()) {
  factory_ = FactoryRecord(service);
  if (service.blankBackground) blank_.assign(cv::FrameBytes(width, height), 0);
}

// The control record carried in the project wins over the control file: a
// project that holds its values never depends on a file beside it.
const std::vector<uint8_t>& Instance::Base() const {
  for (const BaseSource* source : {&controlRecord_, &controlFile_})
    if (!source->text.empty()) return source->failed ? factory_ : source->record;
  return factory_;
}

bool Instance::baseUnreadable() const {
  for (const BaseSource* source : {&controlRecord_, &controlFile_})
    if (!source->text.empty()) return source->failed;
  return false;
}

// One zone per processor the host process may run on (its affinity mask and
// cgroup quota: a render farm's slot, a container), counted once.
int32_t Instance::zoneCount() const {
  static const int32_t zones = std::max(1, cv::AvailableProcessors());
  return zones < height_ ? zones : (height_ > 0 ? height_ : 1);
}

void Instance::Warn(const std::string& message) const {
  std::fprintf(stderr, "frei0r.%s: %s\n", service_.id.c_str(), message.c_str());
}

void Instance::LoadControlFile(const std::string& path) {
  if (path == controlFile_.text) return;
  controlFile_ = BaseSource{path, {}, false};
  if (path.empty()) return;
  // Regular files only, and a bounded read of those.
  std::vector<uint8_t> bytes;
  std::string error = NotRegularFile(path);
  if (!error.empty() ||
      !cv::ReadRecordFile(path, service_.recordSize, service_.recordKind.c_str(), bytes, error)) {
    controlFile_.failed = true;
    Warn(path + ": " + error + "; rendering with the factory record, the frames marked with a red and white border");
    return;
  }
  controlFile_.record = std::move(bytes);
}

void Instance::LoadControlRecord(const std::string& text) {
  if (text == controlRecord_.text) return;
  controlRecord_ = BaseSource{text, {}, false};
  if (text.empty()) return;
  std::vector<uint8_t> bytes;
  std::string error;
  if (!HexBytes(text, bytes))
    error = "is not hexadecimal text";
  else if (bytes.size() != service_.recordSize)
    error = "holds " + std::to_string(bytes.size()) + " bytes, a " + service_.recordKind + " record has " +
            std::to_string(service_.recordSize);
  if (!error.empty()) {
    controlRecord_.failed = true;
    Warn("controlRecord " + error + "; rendering with the factory record, the frames marked with a red and white border");
    return;
  }
  controlRecord_.record = std::move(bytes);
}

// The plate as RGBA rows top-down, the layout of the host's frames, read as
// `corvaline` reads pictures (the same checks of the file, its header and
// its declared size, the same conversion). Any failure leaves no plate: the
// shot passes unchanged, with a line on stderr.
void Instance::LoadPlate(const std::string& path) {
  if (path == plateFile_) return;
  plateFile_ = path;
  plate_.clear();
  if (path.empty()) return;
  const auto refuse = [&](const std::string& reason) {
    Warn(path + ": cannot read the clean plate (" + reason + "); the shot passes unchanged");
  };
  const std::string notRegular = NotRegularFile(path);
  if (!notRegular.empty()) return refuse(notRegular);
  cv::Image image;
  try {
    // Nothing larger than the frames (or the reader's usual limit) is decoded.
    const uint64_t framePixels = static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_);
    image = footage::ReadImageFile(path, std::max(footage::kDefaultMaxPixels, framePixels));
  } catch (const std::exception& e) {
    return refuse(e.what());
  } catch (...) {
    return refuse("the image reader failed");
  }
  if (image.width != width_ || image.height != height_) {
    Warn(path + ": the clean plate is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
         ", the frames are " + std::to_string(width_) + "x" + std::to_string(height_) +
         " (stripes of MLT's threads=0 are smaller than the frame); the shot passes unchanged");
    return;
  }
  plate_.resize(cv::FrameBytes(width_, height_));
  for (int32_t y = 0; y < height_; ++y)
    for (int32_t x = 0; x < width_; ++x) {
      const uint8_t* p = image.At(x, height_ - 1 - y);
      uint8_t* q = plate_.data() + (static_cast<size_t>(y) * width_ + x) * cv::kBytesPerPixel;
      q[0] = p[cv::kRed];
      q[1] = p[cv::kGreen];
      q[2] = p[cv::kBlue];
      q[3] = p[cv::kFourth];
    }
}

void Instance::SetParam(const void* value, int index) {
  if (!value || index < 0 || index >= static_cast<int>(service_.params.size())) return;
  const Param& param = service_.params[index];
  switch (param.kind) {
    case ParamKind::kControlFile:
    case ParamKind::kPlateFile:
    case ParamKind::kControlRecord: {
      const char* text = *static_cast<const char* const*>(value);
      const std::string string = text ? text : "";
      if (param.kind == ParamKind::kControlFile)
        LoadControlFile(string);
      else if (param.kind == ParamKind::kPlateFile)
        LoadPlate(string);
      else
        LoadControlRecord(string);
      return;
    }
    case ParamKind::kBackingColor: {
      const auto* color = static_cast<const f0r_param_color_t*>(value);
      const float channels[3] = {color->r, color->g, color->b};
      int rgb[3];
      for (int c = 0; c < 3; ++c) {
        if (!std::isfinite(channels[c])) {
          for (auto& b : backing_) b.reset();
          return;
        }
        rgb[c] = static_cast<int>(RoundedClamped(channels[c] * kColorScale, 0, kMaxChannel));
      }
      // Black, which keys nothing, stands for "not given".
      const bool given = rgb[0] != 0 || rgb[1] != 0 || rgb[2] != 0;
      for (int c = 0; c < 3; ++c) backing_[c] = given ? std::optional<int>(rgb[c]) : std::nullopt;
      return;
    }
    case ParamKind::kSlider:
    case ParamKind::kSwitch:
    case ParamKind::kMatteSource: {
      const double v = *static_cast<const double*>(value);
      // A negative value stands for "not given"; so does a value that is not
      // a number (a broken keyframe).
      values_[index] = std::isfinite(v) && v >= 0 ? std::optional<double>(v) : std::nullopt;
      return;
    }
  }
}

void Instance::GetParam(void* value, int index) const {
  if (!value || index < 0 || index >= static_cast<int>(service_.params.size())) return;
  const Param& param = service_.params[index];
  const std::vector<uint8_t> record = FrameRecord();
  switch (param.kind) {
    case ParamKind::kControlFile:
      *static_cast<const char**>(value) = controlFile_.text.c_str();
      return;
    case ParamKind::kControlRecord:
      *static_cast<const char**>(value) = controlRecord_.text.c_str();
      return;
    case ParamKind::kPlateFile:
      *static_cast<const char**>(value) = plateFile_.c_str();
      return;
    case ParamKind::kBackingColor: {
      const cv::RecordFieldTable fields = service_.fields();
      auto channel = [&](const char* name) {
        const cv::RecordField* field = cv::FindField(fields, name);
        return field ? cv::ReadInt16Field(record.data(), field->offset) / kColorScale : 0.0;
      };
      auto* color = static_cast<f0r_param_color_t*>(value);
      color->r = static_cast<float>(channel("backingRed"));
      color->g = static_cast<float>(channel("backingGreen"));
      color->b = static_cast<float>(channel("backingBlue"));
      return;
    }
    case ParamKind::kSlider: {
      const SliderParam& slider = service_.sliders[param.slider];
      *static_cast<double*>(value) = slider.position(record.data(), slider.index) / kPositionsPerUnit;
      return;
    }
    case ParamKind::kSwitch: {
      int16_t v;
      std::memcpy(&v, record.data() + param.offset, sizeof v);
      *static_cast<double*>(value) = v != 0 ? 1.0 : 0.0;
      return;
    }
    case ParamKind::kMatteSource: {
      int16_t v;
      std::memcpy(&v, record.data() + param.offset, sizeof v);
      *static_cast<double*>(value) = v >= 0 && v < kMatteSourceEntries ? v / double(kMatteSourceEntries - 1) : 0.0;
      return;
    }
  }
}

std::vector<uint8_t> Instance::FrameRecord() const {
  std::vector<uint8_t> record = Base();
  if (service_.adjustBase) service_.adjustBase(record.data());
  if (backing_[0] && backing_[1] && backing_[2])
    service_.applyBacking(record.data(), *backing_[0], *backing_[1], *backing_[2]);
  for (size_t i = 0; i < service_.params.size(); ++i) {
    if (!values_[i]) continue;
    const Param& param = service_.params[i];
    const double v = *values_[i];
    int16_t field = 0;
    switch (param.kind) {
      case ParamKind::kSlider: {
        const SliderParam& slider = service_.sliders[param.slider];
        slider.apply(record.data(), slider.index,
                     static_cast<int32_t>(RoundedClamped(v * kPositionsPerUnit, 0, kMaxTypedPosition)));
        continue;
      }
      case ParamKind::kSwitch:
        field = v >= 0.5 ? 1 : 0;
        break;
      case ParamKind::kMatteSource:
        field = static_cast<int16_t>(RoundedClamped(v * (kMatteSourceEntries - 1), 0, kMatteSourceEntries - 1));
        break;
      default:
        continue;
    }
    std::memcpy(record.data() + param.offset, &field, sizeof field);
  }
  return record;
}

void Instance::Update(const uint8_t* in1, const uint8_t* in2, uint8_t* out) const {
  if (!in1 || !out || width_ <= 0 || height_ <= 0) return;
  // Frames beyond the pipelines' 32767-pixel geometry, or a transition
  // without its upper track: the shot (or the only input) passes unchanged.
  const bool mixer = service_.type == F0R_PLUGIN_TYPE_MIXER2;
  if (!cv::FrameSizeSupported(width_, height_) || (mixer && !in2)) {
    std::memcpy(out, mixer && in2 ? in2 : in1, cv::FrameBytes(width_, height_));
    return;
  }
  // Several updates of one instance at the same time: the host cuts frames
  // into stripes. Pipelines that read other rows then see stripe edges as
  // frame edges; say so once (nothing else can tell a stripe from a frame).
  struct InFlight {
    std::atomic<int>& count;
    int before;
    explicit InFlight(std::atomic<int>& c) : count(c), before(c.fetch_add(1)) {}
    ~InFlight() { count.fetch_sub(1); }
  } inFlight(updatesInFlight_);
  const int concurrent = inFlight.before;
  if (concurrent > 0 && service_.readsNeighbourRows && !stripesReported_.exchange(true))
    Warn(
        "one instance is updated from several threads at once: the host cuts the frames into stripes (MLT's "
        "threads=0), and the rows next to each stripe edge are filtered as if they were frame edges; remove "
        "threads=0 from this filter");
  std::vector<uint8_t> record = FrameRecord();
  service_.render(*this, record.data(), Frames{in1, in2, out, width_, height_});
  if (baseUnreadable()) DrawUnreadableMarker(out, width_, height_);
}

void Instance::PassAfterFailure(const uint8_t* in1, const uint8_t* in2, uint8_t* out, const char* what) const noexcept {
  if (!in1 || !out || width_ <= 0 || height_ <= 0) return;
  const bool mixer = service_.type == F0R_PLUGIN_TYPE_MIXER2;
  std::memmove(out, mixer && in2 ? in2 : in1, cv::FrameBytes(width_, height_));
  if (failureReported_.exchange(true)) return;
  // No allocation here: the failure may have been one.
  std::fprintf(stderr, "frei0r.%s: a frame failed (%s); the %s passes unchanged (said once per instance)\n",
               service_.id.c_str(), what ? what : "unknown error", mixer && in2 ? "shot" : "input");
}

}  // namespace frei0r_host
