#include "hosts/web/picture_delta.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "hosts/web/session.h"

namespace web {
namespace {

// Pixels left alone between two changed ones cost more as a new run (4 bytes
// and a step of the page's loop) than copied along, below this many.
constexpr size_t kCopiedGap = 2;

struct Run {
  size_t start, length;
};

uint32_t Pixel(const uint8_t* p, size_t i) {
  uint32_t v;
  std::memcpy(&v, p + i * 4, 4);
  return v;
}

// The runs of changed pixels in [from, to), gaps below kCopiedGap joined.
void ChangedRuns(const uint8_t* a, const uint8_t* b, size_t from, size_t to, std::vector<Run>& runs) {
  runs.clear();
  size_t i = from;
  while (i < to) {
    // Eight pixels at once while they are the same.
    while (i + 8 <= to && std::memcmp(a + i * 4, b + i * 4, 32) == 0) i += 8;
    while (i < to && Pixel(a, i) == Pixel(b, i)) ++i;
    if (i == to) break;
    size_t end = i + 1;  // one past the last changed pixel of the run
    for (size_t j = end; j < to && j - end < kCopiedGap; ++j)
      if (Pixel(a, j) != Pixel(b, j)) end = j + 1;
    runs.push_back({i, end - i});
    i = end;
  }
}

// One part's pairs and values: its changed runs, the pairs covering its
// pixels from its first to its last (a trailing skip included), so that the
// parts' encodings follow each other as they are.
struct Encoded {
  std::vector<Run> runs;
  std::vector<uint8_t> pairs, values;
};

void AddPair(std::vector<uint8_t>& pairs, size_t skip, size_t copy) {
  const uint8_t bytes[4] = {uint8_t(skip), uint8_t(skip >> 8), uint8_t(copy), uint8_t(copy >> 8)};
  pairs.insert(pairs.end(), bytes, bytes + 4);
}

void EncodePart(const uint8_t* a, const uint8_t* b, size_t from, size_t to, bool last, Encoded& e) {
  ChangedRuns(a, b, from, to, e.runs);
  const std::vector<Run>& runs = e.runs;
  size_t copied = 0;
  for (const Run& r : runs) copied += r.length;
  e.pairs.clear();
  e.pairs.reserve(runs.size() * 4 + 16);
  e.values.resize(copied * 4);
  uint8_t* values = e.values.data();
  size_t at = from;
  auto skipTo = [&](size_t to) {
    size_t skip = to - at;
    while (skip > 65535) {
      AddPair(e.pairs, 65535, 0);
      skip -= 65535;
    }
    return skip;
  };
  for (const Run& r : runs) {
    size_t skip = skipTo(r.start), copy = r.length;
    while (copy > 0) {
      const size_t n = std::min<size_t>(copy, 65535);
      AddPair(e.pairs, skip, n);
      skip = 0;
      copy -= n;
    }
    std::memcpy(values, b + r.start * 4, r.length * 4);
    values += r.length * 4;
    at = r.start + r.length;
  }
  if (!last && at < to) {
    const size_t skip = skipTo(to);
    if (skip) AddPair(e.pairs, skip, 0);
  }
}

}  // namespace

struct PictureDeltaEncoder::Parts {
  std::vector<Encoded> part;
};

PictureDeltaEncoder::PictureDeltaEncoder() : parts_(std::make_unique<Parts>()) {}
PictureDeltaEncoder::~PictureDeltaEncoder() = default;

std::vector<uint8_t> EncodePictureDelta(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                        int threads) {
  return PictureDeltaEncoder().Encode(before, after, threads);
}

std::vector<uint8_t> PictureDeltaEncoder::Encode(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                                                 int threads) {
  if (before.size() != after.size() || after.size() < kPictureHeaderBytes ||
      std::memcmp(before.data() + 8, after.data() + 8, 8) != 0)  // width and height
    return {};
  const size_t pixels = (after.size() - kPictureHeaderBytes) / 4;
  const uint8_t* a = before.data() + kPictureHeaderBytes;
  const uint8_t* b = after.data() + kPictureHeaderBytes;
  // Each part of the picture is scanned and encoded by its own thread.
  const size_t parts = std::max<size_t>(1, std::min<size_t>(size_t(std::max(threads, 1)), pixels / 65536 + 1));
  // The parts' buffers stay from one picture to the next (their capacity is
  // reused: a long session allocates nothing new for them, on no thread).
  std::vector<Encoded>& part = parts_->part;
  if (part.size() < parts) part.resize(parts);
  auto encode = [&](size_t t) {
    EncodePart(a, b, pixels * t / parts, pixels * (t + 1) / parts, t + 1 == parts, part[t]);
  };
  std::vector<std::thread> workers;
  for (size_t t = 1; t < parts; ++t) workers.emplace_back(encode, t);
  encode(0);
  for (std::thread& w : workers) w.join();

  size_t pairBytes = 0, valueBytes = 0;
  for (size_t t = 0; t < parts; ++t) {
    const Encoded& e = part[t];
    pairBytes += e.pairs.size();
    valueBytes += e.values.size();
  }
  const size_t first = kPictureHeaderBytes + 4;
  const size_t size = first + pairBytes + valueBytes;
  if (size >= after.size()) return {};
  std::vector<uint8_t> out(size);
  std::memcpy(out.data(), after.data(), kPictureHeaderBytes);
  std::memcpy(out.data(), "CVD1", 4);
  const size_t pairs = pairBytes / 4;
  for (int i = 0; i < 4; ++i) out[kPictureHeaderBytes + size_t(i)] = uint8_t(pairs >> (8 * i));
  uint8_t* p = out.data() + first;
  uint8_t* v = p + pairBytes;
  for (size_t t = 0; t < parts; ++t) {
    const Encoded& e = part[t];
    if (!e.pairs.empty()) std::memcpy(p, e.pairs.data(), e.pairs.size());
    if (!e.values.empty()) std::memcpy(v, e.values.data(), e.values.size());
    p += e.pairs.size();
    v += e.values.size();
  }
  return out;
}

bool ApplyPictureDelta(std::vector<uint8_t>& picture, const std::vector<uint8_t>& delta) {
  if (delta.size() < kPictureHeaderBytes + 4 || std::memcmp(delta.data(), "CVD1", 4) != 0 ||
      picture.size() < kPictureHeaderBytes)
    return false;
  uint32_t pairs = 0;
  for (int i = 0; i < 4; ++i) pairs |= uint32_t(delta[kPictureHeaderBytes + size_t(i)]) << (8 * i);
  const size_t pixels = (picture.size() - kPictureHeaderBytes) / 4;
  const size_t first = kPictureHeaderBytes + 4;
  if (delta.size() < first + size_t(pairs) * 4) return false;
  const uint8_t* values = delta.data() + first + size_t(pairs) * 4;
  const size_t valueCount = (delta.size() - first - size_t(pairs) * 4) / 4;
  size_t at = 0, used = 0;
  for (uint32_t k = 0; k < pairs; ++k) {
    const uint8_t* p = delta.data() + first + size_t(k) * 4;
    at += size_t(p[0] | p[1] << 8);
    const size_t copy = size_t(p[2] | p[3] << 8);
    if (at + copy > pixels || used + copy > valueCount) return false;
    std::memcpy(picture.data() + kPictureHeaderBytes + at * 4, values + used * 4, copy * 4);
    at += copy;
    used += copy;
  }
  if (used != valueCount) return false;
  std::memcpy(picture.data(), delta.data(), kPictureHeaderBytes);
  std::memcpy(picture.data(), "CVP1", 4);
  return true;
}

}  // namespace web
