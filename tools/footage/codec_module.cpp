// The entry of a codec module: the table of its routines (stills.cpp,
// video.cpp, colour.cpp) for the loader in the footage library
// (codec_loader.cpp). Built three times (tools/footage/CMakeLists.txt):
// CORVALINE_NATIVE_STILLS for stills through OpenEXR and libtiff (else
// OpenImageIO), CORVALINE_VIDEO_CODECS where FFmpeg's clip routines are in.
#include "tools/footage/internal.h"

#ifdef CORVALINE_NATIVE_STILLS
#include "tools/footage/native_stills.h"
#endif

namespace footage::detail {
namespace {

bool ReadsStill(const std::string& format, const std::string& path) {
#ifdef CORVALINE_NATIVE_STILLS
  if (format == "openexr") return native::ExrReadsStill(path);
  if (format == "tiff") return native::TiffReadsStill(path);
  if (format == "dpx") return native::DpxReadsStill(path);
  return false;
#else
  (void)format;
  (void)path;
  return true;
#endif
}

const CodecTable kTable = {
    sizeof(CodecTable),
    ReadOiioStill,
    ReadOiioStillHeader,
    WriteOiioStill,
    CheckOiioStillFormat,
#ifdef CORVALINE_VIDEO_CODECS
    OpenVideoSource,
    CheckVideoChoice,
    OpenVideoWriter,
#else
    nullptr,
    nullptr,
    nullptr,
#endif
    ReadOiioStillDeep,
    WriteOiioStillDeep,
    OpenColourConversion,
    ConvertDeepFrame,
    ReadsStill,
};

}  // namespace

// The footage library's routines inside the module call the module's own.
const CodecTable& Codecs(CodecModule) { return kTable; }

#ifndef CORVALINE_VIDEO_CODECS
// The footage library's objects linked into this module name the clip
// routines; the programs send every clip to the video module, so these are
// reached only by a call made inside this module, which none makes.
std::unique_ptr<Source> OpenVideoSource(const Spec& spec, const SourceOptions&) {
  throw Error(spec.argument + ": clips are read by corvaline-video.so");
}
void CheckVideoChoice(const std::string& name, const SinkOptions&) {
  throw Error(name + ": clips are written by corvaline-video.so");
}
std::unique_ptr<VideoWriter> OpenVideoWriter(const std::string& file, const std::string&, const SinkOptions&, bool) {
  throw Error(file + ": clips are written by corvaline-video.so");
}
#endif

}  // namespace footage::detail

extern "C" __attribute__((visibility("default"))) const footage::detail::CodecTable* corvaline_footage_codecs() {
  return &footage::detail::kTable;
}
