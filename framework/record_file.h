// Reading a control file: the raw bytes of one control record and nothing
// else. The reader never takes more than the record's size plus one byte from
// the file, so a device or a stream that does not end (/dev/zero, a pipe) is
// refused after a bounded read instead of being read whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cv {

// Reads `path`, which must hold exactly `size` bytes, into `record`. On failure
// returns false and sets `error` to a one-line reason without the file name
// ("is a directory", "holds 12 bytes, a record has 136", "holds more than 136
// bytes, a record has 136", "cannot open: No such file or directory").
// `kindName` names the record in the messages ("a veltrane record").
bool ReadRecordFile(const std::string& path, size_t size, const char* kindName, std::vector<uint8_t>& record,
                    std::string& error);

}  // namespace cv
