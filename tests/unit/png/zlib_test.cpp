// CRC-32, Adler-32, inflate on streams made by zlib and by hand, and deflate
// round trips through our own inflate.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/unit/png/png_test_util.h"

using pngtest::Bytes;

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

bool Inflate(const Bytes& z, size_t expected, Bytes& out, std::string& error) {
  return cv::ZlibDecompress(z.data(), z.size(), expected, out, error);
}

// Bits least-significant first, as deflate packs them; Huffman codes are
// given most-significant first and reversed here.
struct BitPacker {
  Bytes bytes = {0x78, 0x01};
  uint32_t buffer = 0;
  int count = 0;
  void Put(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) PutBit((value >> i) & 1);
  }
  void PutCode(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) PutBit((code >> i) & 1);
  }
  void PutBit(uint32_t bit) {
    buffer |= bit << count;
    if (++count == 8) {
      bytes.push_back(uint8_t(buffer));
      buffer = 0;
      count = 0;
    }
  }
  Bytes Finish(const Bytes& content) {
    if (count) bytes.push_back(uint8_t(buffer));
    pngtest::PutBigEndian32(bytes, cv::Adler32(content.data(), content.size()));
    return bytes;
  }
};

// zlib 1.2 at level 9: "abcabcabcabcabcabcabcX", one fixed-code block whose
// match copies from 3 bytes back over itself.
const Bytes kZlibFixed = {0x78, 0xda, 0x4b, 0x4c, 0x4a, 0x4e, 0xc4, 0x40, 0x11, 0x00, 0x60, 0xd8, 0x08, 0x63};

// zlib 1.2 at level 9, flushed in the middle: a fixed-code block with the
// first text, an empty stored block, then a dynamic-code block with the
// second text (see MultiBlockText).
const Bytes kZlibMultiBlock = {
    0x78, 0xda, 0x4a, 0x49, 0x4d, 0xcb, 0x49, 0x2c, 0x49, 0x55, 0x28, 0x2e, 0x29, 0x4a, 0x4d, 0xcc, 0xd5, 0x51, 0x48,
    0xcb, 0x2c, 0x2a, 0x2e, 0x51, 0x28, 0x48, 0x2c, 0x2a, 0xd1, 0x53, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0x95, 0xd2,
    0x49, 0x12, 0x82, 0x30, 0x14, 0x04, 0xd0, 0xab, 0xf4, 0x11, 0x92, 0x00, 0x01, 0xf4, 0x34, 0x0e, 0x51, 0xa3, 0x81,
    0x28, 0x83, 0xd3, 0xe9, 0x29, 0x5d, 0x58, 0xd5, 0xee, 0x7a, 0xfd, 0xeb, 0xd5, 0x9f, 0x3a, 0xc5, 0x3e, 0xc0, 0xac,
    0x30, 0x9d, 0x02, 0x6e, 0x73, 0xdc, 0x5d, 0xb0, 0x1d, 0xf2, 0xa3, 0xc7, 0x21, 0x3f, 0x71, 0x9e, 0xbb, 0xeb, 0x88,
    0x7c, 0x0f, 0xc3, 0xb7, 0x9c, 0x36, 0xef, 0x17, 0xf6, 0xf9, 0x08, 0x83, 0x29, 0x76, 0x61, 0x5c, 0x23, 0x7d, 0xb0,
    0xd5, 0xb0, 0x25, 0xec, 0x34, 0x5c, 0x12, 0x2e, 0x34, 0xdc, 0x12, 0x2e, 0xc5, 0xb1, 0x3d, 0xe9, 0x4a, 0xd3, 0xae,
    0x22, 0xed, 0x35, 0x5d, 0x70, 0xef, 0x5a, 0xbc, 0x19, 0xef, 0xdd, 0x68, 0xda, 0xf3, 0xc9, 0x5b, 0x4d, 0x37, 0xfc,
    0x6d, 0x2b, 0x06, 0xcd, 0x9a, 0xbf, 0xa8, 0xa9, 0x59, 0x73, 0xbf, 0xfe, 0x0b, 0x2d, 0xd5, 0x0b, 0x84};

Bytes MultiBlockText() {
  std::string s = "deflate stream, first part. ";
  for (int i = 0; i < 12; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "line %d: the quick brown fox jumps over the lazy dog %d times; ", i, i * i);
    s += line;
  }
  return Text(s);
}

int FirstBlockType(const Bytes& z) { return (z.at(2) >> 1) & 3; }

}  // namespace

TEST(Checksums, KnownValues) {
  const Bytes digits = Text("123456789");
  EXPECT_EQ(cv::Crc32(digits.data(), digits.size()), 0xCBF43926u);
  // Continuing a CRC over a second piece gives the CRC of the whole.
  EXPECT_EQ(cv::Crc32(digits.data() + 4, 5, cv::Crc32(digits.data(), 4)), 0xCBF43926u);
  const Bytes iend = Text("IEND");
  EXPECT_EQ(cv::Crc32(iend.data(), iend.size()), 0xAE426082u);
  const Bytes wiki = Text("Wikipedia");
  EXPECT_EQ(cv::Adler32(wiki.data(), wiki.size()), 0x11E60398u);
}

TEST(Checksums, AdlerOfLongInputMatchesStepwiseModulo) {
  // 0xFF bytes make the sums grow fastest: the reduction must come in time.
  const Bytes ones(100000, 0xFF);
  uint32_t a = 1, b = 0;
  for (uint8_t v : ones) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(cv::Adler32(ones.data(), ones.size()), (b << 16) | a);
}

TEST(Inflate, StreamsMadeByZlib) {
  Bytes out;
  std::string error;
  ASSERT_EQ(FirstBlockType(kZlibFixed), 1);
  ASSERT_TRUE(Inflate(kZlibFixed, 22, out, error)) << error;
  EXPECT_EQ(out, Text("abcabcabcabcabcabcabcX"));

  const Bytes text = MultiBlockText();
  ASSERT_EQ(FirstBlockType(kZlibMultiBlock), 1);
  ASSERT_TRUE(Inflate(kZlibMultiBlock, text.size(), out, error)) << error;
  EXPECT_EQ(out, text);
}

TEST(Inflate, StoredBlocksMadeByHand) {
  pngtest::Lcg rng(5);
  Bytes data(70000);  // two stored blocks
  for (auto& v : data) v = rng.Byte();
  Bytes out;
  std::string error;
  ASSERT_TRUE(Inflate(pngtest::StoredZlib(data), data.size(), out, error)) << error;
  EXPECT_EQ(out, data);
}

TEST(Inflate, FixedBlockMadeByHand) {
  // Literal 'x', then a match of 258 from distance 1, then end of block.
  BitPacker p;
  p.Put(1, 1);
  p.Put(1, 2);
  p.PutCode(0x30 + 'x', 8);  // literals 0-143: 8-bit codes from 00110000
  p.PutCode(0xC5, 8);        // length symbol 285 (258): 8-bit codes from 11000000 for 280-287
  p.PutCode(0, 5);           // distance symbol 0: distance 1
  p.PutCode(0, 7);           // end of block (256)
  const Bytes expected(259, 'x');
  const Bytes z = p.Finish(expected);
  Bytes out;
  std::string error;
  ASSERT_TRUE(Inflate(z, expected.size(), out, error)) << error;
  EXPECT_EQ(out, expected);
}

struct BadStream {
  const char* name;
  Bytes (*make)();
  const char* error;
};

Bytes Ok() { return pngtest::StoredZlib(Text("hello")); }

const BadStream kBadStreams[] = {
    {"deflate method", [] { Bytes z = Ok(); z[0] = 0x79; z[1] = 0x00; return z; }, "bad zlib header in image data"},
    {"header check", [] { Bytes z = Ok(); z[1] ^= 1; return z; }, "bad zlib header in image data"},
    {"preset dictionary", [] { Bytes z = Ok(); z[1] = 0x20; /* 0x7820 is a multiple of 31 */ return z; }, "zlib preset dictionary is not supported"},
    {"reserved block type", [] { return Bytes{0x78, 0x01, 0x07}; }, "bad deflate block type in image data"},
    {"stored length check", [] { Bytes z = Ok(); z[5] ^= 1; return z; }, "bad stored block length in image data"},
    {"adler", [] { Bytes z = Ok(); z.back() ^= 1; return z; }, "bad Adler-32 checksum in image data"},
    {"too short", [] { return pngtest::StoredZlib(Text("hell")); }, "image data is shorter than the image size"},
    {"too long", [] { return pngtest::StoredZlib(Text("hello!")); }, "image data is longer than the image size"},
    {"distance before start",
     [] {
       BitPacker p;
       p.Put(1, 1);
       p.Put(1, 2);
       p.PutCode(1, 7);  // length symbol 257 (3)
       p.PutCode(0, 5);  // distance 1, but nothing is written yet
       p.PutCode(0, 7);
       return p.Finish(Text("hello"));
     },
     "bad match distance in image data"},
    {"too many literal codes",
     [] {
       BitPacker p;
       p.Put(1, 1);
       p.Put(2, 2);
       p.Put(30, 5);  // 287 literal/length codes
       p.Put(0, 5);
       p.Put(0, 4);
       return p.Finish(Text("hello"));
     },
     "bad dynamic block header in image data"},
    {"over-subscribed code-length code",
     [] {
       BitPacker p;
       p.Put(1, 1);
       p.Put(2, 2);
       p.Put(0, 5);
       p.Put(0, 5);
       p.Put(15, 4);  // all 19 code-length lengths
       for (int i = 0; i < 19; ++i) p.Put(1, 3);
       return p.Finish(Text("hello"));
     },
     "bad Huffman code in image data"},
    {"repeat with no previous length",
     [] {
       BitPacker p;
       p.Put(1, 1);
       p.Put(2, 2);
       p.Put(0, 5);
       p.Put(0, 5);
       p.Put(0, 4);  // lengths for symbols 16, 17, 18, 0
       p.Put(1, 3);  // 16: length 1, code 1 (canonical codes follow symbol order)
       p.Put(0, 3);
       p.Put(0, 3);
       p.Put(1, 3);  // 0: length 1, code 0
       p.PutCode(1, 1);  // 16 first: nothing to repeat
       p.Put(0, 2);
       return p.Finish(Text("hello"));
     },
     "bad code lengths in image data"},
};

class InflateRejects : public ::testing::TestWithParam<BadStream> {};

TEST_P(InflateRejects, WithMessage) {
  Bytes out;
  std::string error;
  EXPECT_FALSE(Inflate(GetParam().make(), 5, out, error));
  EXPECT_EQ(error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Streams, InflateRejects, ::testing::ValuesIn(kBadStreams),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& c : n) c = std::isalnum(uint8_t(c)) ? c : '_';
                           return n;
                         });

TEST(Inflate, EveryTruncationFailsCleanly) {
  const Bytes text = MultiBlockText();
  for (size_t n = 0; n < kZlibMultiBlock.size(); ++n) {
    const Bytes cut(kZlibMultiBlock.begin(), kZlibMultiBlock.begin() + long(n));
    Bytes out;
    std::string error;
    ASSERT_FALSE(Inflate(cut, text.size(), out, error)) << n;
    EXPECT_EQ(error, "compressed image data is truncated") << n;
  }
}

TEST(Inflate, StopsAtTheExpectedSize) {
  // 16 MiB of zeros compress to a few KiB; asking for 1000 bytes must stop
  // there instead of inflating it all.
  const Bytes zeros(16u << 20, 0);
  const Bytes z = cv::ZlibCompress(zeros.data(), zeros.size());
  Bytes out;
  std::string error;
  EXPECT_FALSE(Inflate(z, 1000, out, error));
  EXPECT_EQ(error, "image data is longer than the image size");
  EXPECT_LE(out.size(), 1000u);
}

// Deflate round trips through our inflate, with the block kind the encoder
// should pick for each kind of data.
struct DeflateCase {
  const char* name;
  Bytes (*make)();
  int firstBlockType;  // -1: any
};

Bytes Random(size_t n, uint64_t seed) {
  pngtest::Lcg rng(seed);
  Bytes d(n);
  for (auto& v : d) v = rng.Byte();
  return d;
}

// Byte k appears Fibonacci(k) times: the optimal Huffman tree is deeper than
// the 15 bits deflate allows, so the length limit must step in.
Bytes FibonacciFrequencies() {
  Bytes d;
  uint32_t a = 1, b = 1;
  for (int k = 0; k < 26; ++k) {
    d.insert(d.end(), a, uint8_t(k * 9));
    const uint32_t c = a + b;
    a = b;
    b = c;
  }
  pngtest::Lcg rng(3);  // shuffle so literals dominate
  for (size_t i = d.size() - 1; i > 0; --i) {
    const size_t j = ((size_t(rng.Byte()) << 16) | (size_t(rng.Byte()) << 8) | rng.Byte()) % (i + 1);
    std::swap(d[i], d[j]);
  }
  return d;
}

const DeflateCase kDeflateCases[] = {
    {"empty", [] { return Bytes{}; }, -1},
    {"one_byte", [] { return Bytes{42}; }, 1},
    {"short_text", [] { return Text("abcabcabcabcabcabcabcX"); }, 1},
    {"random_takes_stored_blocks", [] { return Random(200000, 1); }, 0},
    {"zeros", [] { return Bytes(1u << 20, 0); }, 2},
    {"long_text", [] { return MultiBlockText(); }, 2},
    {"repeat_at_window_distance", [] {
       Bytes d = Random(32768, 2);
       d.insert(d.end(), d.begin(), d.end());
       return d;
     }, -1},
    {"repeat_beyond_window", [] {
       Bytes d = Random(40000, 4);
       d.insert(d.end(), d.begin(), d.end());
       return d;
     }, 0},
    {"fibonacci_frequencies", FibonacciFrequencies, 2},
    {"small_alphabet_noise", [] {
       Bytes d = Random(300000, 6);
       for (auto& v : d) v = uint8_t(100 + v % 13);
       return d;
     }, 2},
};

class DeflateRoundTrip : public ::testing::TestWithParam<DeflateCase> {};

TEST_P(DeflateRoundTrip, InflatesToTheInput) {
  const Bytes data = GetParam().make();
  const Bytes z = cv::ZlibCompress(data.data(), data.size());
  if (GetParam().firstBlockType >= 0) {
    EXPECT_EQ(FirstBlockType(z), GetParam().firstBlockType);
  }
  Bytes out;
  std::string error;
  ASSERT_TRUE(Inflate(z, data.size(), out, error)) << error;
  EXPECT_EQ(out, data);
  // Incompressible data falls back to stored blocks: it grows by their
  // framing only, well under 0.1 %.
  EXPECT_LE(z.size(), data.size() + data.size() / 1000 + 16);
}

INSTANTIATE_TEST_SUITE_P(Data, DeflateRoundTrip, ::testing::ValuesIn(kDeflateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Deflate, CompressesRedundantData) {
  const Bytes zeros(1u << 20, 0);
  EXPECT_LT(cv::ZlibCompress(zeros.data(), zeros.size()).size(), 2048u);
  const Bytes text = MultiBlockText();
  EXPECT_LT(cv::ZlibCompress(text.data(), text.size()).size(), text.size() / 3);
}
