// The entry of the codec module: the table of the routines in stills.cpp,
// video.cpp and colour.cpp, for the loader in the footage library
// (codec_loader.cpp).
#include "tools/footage/internal.h"

namespace {

const footage::detail::CodecTable kTable = {
    sizeof(footage::detail::CodecTable),
    footage::detail::ReadOiioStill,
    footage::detail::ReadOiioStillHeader,
    footage::detail::WriteOiioStill,
    footage::detail::CheckOiioStillFormat,
    footage::detail::OpenVideoSource,
    footage::detail::CheckVideoChoice,
    footage::detail::OpenVideoWriter,
    footage::detail::ReadOiioStillDeep,
    footage::detail::WriteOiioStillDeep,
    footage::detail::OpenColourConversion,
    footage::detail::ConvertDeepFrame,
};

}  // namespace

namespace footage::detail {
// The footage library's routines inside the module call the module's own.
const CodecTable& Codecs() { return kTable; }
}  // namespace footage::detail

extern "C" __attribute__((visibility("default"))) const footage::detail::CodecTable* corvaline_footage_codecs() {
  return &kTable;
}
