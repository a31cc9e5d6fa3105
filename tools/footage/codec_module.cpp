// The entry of the codec module: the table of the routines in stills.cpp and
// video.cpp, for the loader in the footage library (codec_loader.cpp).
#include "tools/footage/internal.h"

namespace {

const footage::detail::CodecTable kTable = {
    sizeof(footage::detail::CodecTable),
    footage::detail::ReadStill,
    footage::detail::ReadStillHeader,
    footage::detail::WriteStill,
    footage::detail::CheckStillFormat,
    footage::detail::OpenVideoSource,
    footage::detail::CheckVideoChoice,
    footage::detail::OpenVideoWriter,
    footage::detail::ReadStillDeep,
    footage::detail::WriteStillDeep,
    footage::detail::OpenColourConversion,
    footage::detail::ConvertDeepFrame,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const footage::detail::CodecTable* corvaline_footage_codecs() {
  return &kTable;
}
