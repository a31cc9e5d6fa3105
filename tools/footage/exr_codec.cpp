// EXR stills through OpenEXR's own interface, for the still routines
// (native_stills.h): flat RGB, RGBA or Y pictures of half or float samples,
// read as OpenImageIO reads them (channels R, G, B, A in that order, the
// data window's pixels, half samples widened exactly), and written as its
// writer writes them (the same header attributes, RGBA in the ImageSpec's sample
// type, the ImageSpec's compression).
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfThreading.h>
#include <ImfVersion.h>
#include <half.h>

#include <exception>
#include <new>

#include "tools/footage/native_stills.h"

namespace footage::detail::native {
namespace {

// The channels a picture is read from, in the order they are handed over:
// RGB or RGBA, or a single Y.
std::vector<std::string> PictureChannels(const Imf::Header& header) {
  std::vector<std::string> names;
  for (auto c = header.channels().begin(); c != header.channels().end(); ++c) {
    const Imf::Channel& channel = c.channel();
    if (channel.xSampling != 1 || channel.ySampling != 1) return {};
    if (channel.type != Imf::HALF && channel.type != Imf::FLOAT) return {};
    names.push_back(c.name());
  }
  // The channel list is sorted by name.
  if (names == std::vector<std::string>{"A", "B", "G", "R"}) return {"R", "G", "B", "A"};
  if (names == std::vector<std::string>{"B", "G", "R"}) return {"R", "G", "B"};
  if (names == std::vector<std::string>{"Y"}) return names;
  return {};
}

// Runs a call into the library: false with its message kept where it
// throws (running out of memory is left to the caller, which names the frame).
template <class Call>
bool Guarded(std::string& error, Call&& call) {
  try {
    call();
    return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

TypeDesc SampleType(Imf::PixelType type) { return type == Imf::HALF ? TypeDesc::HALF : TypeDesc::FLOAT; }

class ExrInput final : public ImageInput {
 public:
  bool open(const std::string& path, ImageSpec& spec, const ImageSpec&) override {
    if (!Guarded(error_, [&] { file_ = std::make_unique<Imf::InputFile>(path.c_str(), Imf::globalThreadCount()); }))
      return false;
    const Imf::Header& header = file_->header();
    names_ = PictureChannels(header);
    if (names_.empty()) {
      error_ = "channels other than R, G, B, A or Y";
      return false;
    }
    window_ = header.dataWindow();
    spec = ImageSpec(window_.max.x - window_.min.x + 1, window_.max.y - window_.min.y + 1, int(names_.size()),
                     TypeDesc::UNKNOWN);
    bool mixed = false;
    for (const std::string& name : names_) {
      const TypeDesc type = SampleType(header.channels().findChannel(name)->type);
      spec.channelformats.push_back(type);
      mixed = mixed || type != spec.channelformats.front();
    }
    // The widest type where they differ, as one format for the picture.
    spec.format = mixed ? TypeDesc::FLOAT : spec.channelformats.front();
    if (!mixed) spec.channelformats.clear();
    spec.alpha_channel = names_.size() == 4 ? 3 : -1;
    // OpenImageIO states every EXR as linear.
    spec.attribute("oiio:ColorSpace", std::string("Linear"));
    width_ = spec.width;
    return true;
  }

  bool read_image(int, int, int chbegin, int chend, TypeDesc type, void* data) override {
    if (type != TypeDesc::HALF && type != TypeDesc::FLOAT) {
      error_ = "EXR samples are read as half or float";
      return false;
    }
    const Imf::PixelType pixelType = type == TypeDesc::HALF ? Imf::HALF : Imf::FLOAT;
    const size_t sampleSize = type.size();
    const size_t xStride = size_t(chend - chbegin) * sampleSize;
    const size_t yStride = xStride * size_t(width_);
    Imf::FrameBuffer frame;
    for (int c = chbegin; c < chend; ++c)
      frame.insert(names_[size_t(c)],
                   Imf::Slice::Make(pixelType, static_cast<char*>(data) + size_t(c - chbegin) * sampleSize, window_,
                                    xStride, yStride));
    return Guarded(error_, [&] {
      file_->setFrameBuffer(frame);
      file_->readPixels(window_.min.y, window_.max.y);
    });
  }

 private:
  std::unique_ptr<Imf::InputFile> file_;
  std::vector<std::string> names_;
  Imath::Box2i window_;
  int width_ = 0;
};

Imf::Compression CompressionNamed(const std::string& name) {
  if (name == "none") return Imf::NO_COMPRESSION;
  if (name == "rle") return Imf::RLE_COMPRESSION;
  if (name == "zips") return Imf::ZIPS_COMPRESSION;
  if (name == "piz") return Imf::PIZ_COMPRESSION;
  if (name == "pxr24") return Imf::PXR24_COMPRESSION;
  if (name == "b44") return Imf::B44_COMPRESSION;
  if (name == "b44a") return Imf::B44A_COMPRESSION;
  return Imf::ZIP_COMPRESSION;  // the writer's default
}

class ExrOutput final : public ImageOutput {
 public:
  const char* format_name() const override { return "openexr"; }

  bool open(const std::string& file, const ImageSpec& spec) override {
    if (spec.nchannels != 3 && spec.nchannels != 4) {
      error_ = "EXR pictures are written as RGB or RGBA";
      return false;
    }
    spec_ = spec;
    Imf::Header header(spec.width, spec.height);
    header.compression() = CompressionNamed(spec.get_string_attribute("compression"));
    Imf::addCapDate(header, DateTimeNow());
    const Imf::PixelType type = spec.format == TypeDesc::FLOAT ? Imf::FLOAT : Imf::HALF;
    static const char* const kNames[] = {"R", "G", "B", "A"};
    for (int c = 0; c < spec.nchannels; ++c) header.channels().insert(kNames[c], Imf::Channel(type));
    return Guarded(error_, [&] { file_ = std::make_unique<Imf::OutputFile>(file.c_str(), header, Imf::globalThreadCount()); });
  }

  bool write_image(TypeDesc type, const void* data) override {
    if (!file_ || (type != TypeDesc::HALF && type != TypeDesc::FLOAT)) {
      error_ = "EXR samples are written from half or float";
      return false;
    }
    // Float samples for half channels are converted here (the library takes
    // only samples of the channels' own type), rounded to nearest even.
    const bool toHalf = type == TypeDesc::FLOAT && spec_.format != TypeDesc::FLOAT;
    const size_t samples = size_t(spec_.width) * size_t(spec_.height) * size_t(spec_.nchannels);
    std::vector<Imath::half> halves(toHalf ? samples : 0);
    for (size_t i = 0; i < halves.size(); ++i) halves[i] = Imath::half(static_cast<const float*>(data)[i]);
    if (toHalf) data = halves.data();
    const bool asHalf = toHalf || type == TypeDesc::HALF;
    const Imf::PixelType pixelType = asHalf ? Imf::HALF : Imf::FLOAT;
    static const char* const kNames[] = {"R", "G", "B", "A"};
    const size_t sampleSize = asHalf ? 2 : 4;
    const size_t xStride = size_t(spec_.nchannels) * sampleSize;
    Imf::FrameBuffer frame;
    for (int c = 0; c < spec_.nchannels; ++c)
      frame.insert(kNames[c], Imf::Slice(pixelType, const_cast<char*>(static_cast<const char*>(data)) +
                                                         size_t(c) * sampleSize,
                                         xStride, xStride * size_t(spec_.width)));
    return Guarded(error_, [&] {
      file_->setFrameBuffer(frame);
      file_->writePixels(spec_.height);
    });
  }

  bool close() override {
    return Guarded(error_, [&] { file_.reset(); });  // writes the line offsets
  }

 private:
  ImageSpec spec_;
  std::unique_ptr<Imf::OutputFile> file_;
};

}  // namespace

std::unique_ptr<ImageInput> CreateExrInput() { return std::make_unique<ExrInput>(); }
std::unique_ptr<ImageOutput> CreateExrOutput() { return std::make_unique<ExrOutput>(); }

bool ExrReadsStill(const std::string& path) {
  try {
    Imf::InputFile file(path.c_str(), Imf::globalThreadCount());
    const Imf::Header& header = file.header();
    // One flat part (the multi-part form of a file of one part is read the same).
    if (file.version() & (Imf::NON_IMAGE_FLAG | Imf::MULTI_PART_FILE_FLAG)) return false;
    // A colour space stated in the file's own words is left to OpenImageIO's reading of it.
    if (header.findTypedAttribute<Imf::StringAttribute>("oiio:ColorSpace")) return false;
    return !PictureChannels(header).empty();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;  // OpenImageIO names what is wrong, as it always has
  }
}

}  // namespace footage::detail::native
