/*
 * Reads a file into a local buffer, rules out a read error, then excess and missing bytes, and
 * replaces the caller's record only once all these checks pass.
 */
#include "framework/record_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace cv {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string RecordName(const char* kindName) {
  return kindName && *kindName ? std::string("a ") + kindName + " record" : std::string("a record");
}

}  // namespace

bool ReadRecordFile(const std::string& path, size_t size, const char* kindName, std::vector<uint8_t>& record,
                    std::string& error) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return false;
  }
  // One byte more than the record: enough to tell a longer file from an exact one.
  std::vector<uint8_t> bytes(size + 1);
  size_t got = 0;
  while (got < bytes.size()) {
    // Cleared before each read, so the value examined after the loop is not left over from an
    // earlier call.
    errno = 0;
    const size_t n = std::fread(bytes.data() + got, 1, bytes.size() - got, file.get());
    got += n;
    if (n == 0) break;
  }
  // Tested before the sizes, or a read that broke off would be reported as a short file.
  if (std::ferror(file.get())) {
    error = errno == EISDIR ? std::string("is a directory")
                            : std::string("cannot read: ") + std::strerror(errno ? errno : EIO);
    return false;
  }
  const std::string expected = RecordName(kindName) + " has " + std::to_string(size);
  // Here got is size + 1, the buffer's limit: the real length is unknown, so the message gives
  // only a bound.
  if (got > size) {
    error = "holds more than " + std::to_string(size) + " bytes, " + expected;
    return false;
  }
  if (got != size) {
    error = "holds " + std::to_string(got) + " bytes, " + expected;
    return false;
  }
  bytes.resize(size);
  record = std::move(bytes);
  return true;
}

}  // namespace cv
