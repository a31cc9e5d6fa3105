// PNG reading and writing with a codec of our own: CRC-32 and Adler-32, an
// inflate for all three deflate block types, a deflate encoder (LZ77 on hash
// chains with lazy matching, each block sent stored, with the fixed codes or
// with dynamic codes, whichever is smallest), the five scanline filters, and
// the chunk layer. Only the C++ standard library, so the same file builds for
// the native tools and for the Windows test host.
//
// Order: checksums, byte helpers, inflate, deflate, scanline filters, pixel
// conversion, chunk reading, chunk writing, files.
#include "tools/common/png_io.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <queue>
#include <random>
#include <system_error>
#include <utility>

#include "framework/core/frame.h"

namespace cv {
namespace {

// ---------------------------------------------------------------------------
// Checksums

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;  // reflected CRC-32 of PNG and zlib

// Each entry is what eight shift-and-xor steps make of one byte value, so Crc32 can take a whole
// byte with a single lookup. Entry 0 stays 0; entry 128 shifts down to 1 in seven steps and the
// eighth turns that into the polynomial itself.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (kCrcPolynomial ^ (c >> 1)) : (c >> 1);
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

constexpr uint32_t kAdlerModulus = 65521;  // largest prime below 2^16
// Most bytes that can be summed before the 32-bit sums must be reduced.
constexpr size_t kAdlerBlock = 5552;

// ---------------------------------------------------------------------------
// Byte helpers

inline uint32_t ReadBigEndian32(const uint8_t* p) {
  // The casts come before the shifts because a uint8_t would otherwise be promoted to int, and a
  // byte of 128 or more moved left by 24 would reach the sign bit. The caller must already know
  // that four bytes are there.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint32_t ReadBigEndian16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | uint32_t(p[1]); }

inline void AppendBigEndian32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

// ---------------------------------------------------------------------------
// Deflate format constants (shared by inflate and deflate)

constexpr int kMaxCodeBits = 15;           // longest literal/length or distance code
constexpr int kMaxCodeLengthBits = 7;      // longest code of the code-length alphabet
constexpr int kLitLenSymbols = 288;        // 286 used, 2 reserved
constexpr int kLitLenSymbolsUsed = 286;
constexpr int kDistSymbols = 32;           // 30 used, 2 reserved
constexpr int kDistSymbolsUsed = 30;
constexpr int kCodeLengthSymbols = 19;
constexpr int kEndOfBlock = 256;
constexpr int kFirstLengthSymbol = 257;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr size_t kWindowSize = 32768;
constexpr int kRepeatPrevious = 16;        // code-length code: copy the previous length 3-6 times
constexpr int kRepeatZero3 = 17;           // 3-10 zero lengths
constexpr int kRepeatZero11 = 18;          // 11-138 zero lengths
// The length field of a stored block has 16 bits, so WriteStored splits longer input over several
// blocks.
constexpr size_t kMaxStoredBlock = 65535;
constexpr int kHeaderLitLenBase = 257;     // HLIT + 257
constexpr int kHeaderDistBase = 1;         // HDIST + 1
constexpr int kHeaderCodeLengthBase = 4;   // HCLEN + 4
constexpr int kBlockHeaderBits = 3;        // BFINAL and BTYPE
constexpr int kLitLenCountBits = 5;        // HLIT
constexpr int kDistCountBits = 5;          // HDIST
constexpr int kCodeLengthCountBits = 4;    // HCLEN
constexpr int kDynamicCountBits = kLitLenCountBits + kDistCountBits + kCodeLengthCountBits;
// Three bits hold 0 to 7, which ties this value to kMaxCodeLengthBits: FlushBlock builds the
// code-length code with that limit because a longer length could not be written in the header.
constexpr int kCodeLengthLengthBits = 3;   // each code-length code length

enum BlockType { kStoredBlock = 0, kFixedBlock = 1, kDynamicBlock = 2, kReservedBlock = 3 };

// Order in which the code-length code lengths are sent.
constexpr std::array<uint8_t, kCodeLengthSymbols> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// Length symbols 257..285: base length and extra bits.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
// The extra bits carry the offset from the base. A match of 130 bytes has index 23 (symbol 280,
// base 115, 4 extra bits), and the extra bits hold 130 - 115 = 15, the largest value they can
// take.
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Distance symbols 0..29: base distance and extra bits.
constexpr std::array<uint16_t, 30> kDistBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
// Distance 1000 belongs to symbol 19, base 769 with 8 extra bits, and is sent as the offset 231.
// The last symbol reaches 24577 + 8191 = 32768, which is exactly kWindowSize.
constexpr std::array<uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Code lengths of the fixed literal/length and distance codes.
constexpr std::array<uint8_t, kLitLenSymbols> MakeFixedLitLenLengths() {
  std::array<uint8_t, kLitLenSymbols> lengths{};
  // The two reserved symbols 286 and 287 must be counted here although they are not sent. They
  // belong to the 152 codes of 8 bits, and the first 9-bit code follows from that count: (48 +
  // 152) * 2 = 400. Without them the codes of literals 144 to 255 would start at 396 and no other
  // decoder could read them.
  for (int s = 0; s < kLitLenSymbols; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  return lengths;
}
constexpr std::array<uint8_t, kLitLenSymbols> kFixedLitLenLengths = MakeFixedLitLenLengths();
constexpr uint8_t kFixedDistLength = 5;

// zlib stream framing.
constexpr uint8_t kZlibMethodDeflate = 8;
constexpr uint8_t kZlibMaxWindowInfo = 7;  // 32 KiB window
constexpr uint8_t kZlibPresetDictionary = 0x20;
constexpr uint32_t kZlibCheckDivisor = 31;
constexpr uint8_t kZlibCmf = 0x78;  // deflate, 32 KiB window
// The two header bytes read as one big-endian number must be a multiple of kZlibCheckDivisor:
// 0x789C is 30876, or 31 * 996. Changing either byte means choosing the low five bits of this one
// again.
constexpr uint8_t kZlibFlg = 0x9C;  // default level, no dictionary, check bits
constexpr size_t kZlibHeaderBytes = 2;
constexpr size_t kZlibTrailerBytes = 4;
// Deflate expands at most this many output bytes per input byte (a 258-byte
// match coded in two bits); bounds how much a stream can claim to produce.
constexpr size_t kMaxInflateRatio = 1032;

// Huffman codes travel with their first bit first, while BitReader and BitWriter work from the
// least significant bit. Turning a code round once lets it be looked up or written as a plain
// number: code 110 of length 3 becomes 011.
inline uint32_t ReverseBits(uint32_t code, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// ---------------------------------------------------------------------------
// Inflate

// Reads bits least-significant first. Reading past the end yields zero bits
// and marks the reader overrun, which the block decoder reports as truncation.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Looks at the next bits without consuming them. After Refill the buffer holds at least 57 bits
  // unless the input has run out; then the missing high bits read as zero and no error is raised
  // yet. That lets Decode look 9 bits ahead even when the last code of the stream is shorter.
  uint32_t Peek(int count) {
    Refill();
    return uint32_t(buffer_ & ((uint64_t(1) << count) - 1));
  }
  void Skip(int count) {
    // Overrun is noted when bits that do not exist are consumed, not when they are peeked at. The
    // flag stays set from then on, so callers may read several fields in a row and test Overrun
    // once afterwards.
    if (count > available_) {
      overrun_ = true;
      buffer_ = 0;
      available_ = 0;
      return;
    }
    buffer_ >>= count;
    available_ -= count;
  }
  uint32_t Bits(int count) {
    const uint32_t value = Peek(count);
    Skip(count);
    return value;
  }
  // Drops the bits up to the next byte boundary and hands back the whole bytes
  // still held in the buffer, so byte-wise reading continues at `pos_`.
  void AlignToByte() {
    // Refill loads whole bytes, so the remainder of available_ by 8 is what is left of the byte
    // being read. With 29 bits buffered, 5 are dropped and the other 24 are given back by moving
    // pos_ three bytes down.
    Skip(available_ % 8);
    pos_ -= size_t(available_ / 8);
    buffer_ = 0;
    available_ = 0;
  }
  // BytesLeft, Cursor and Advance work on pos_, which runs ahead of the bits handed out because
  // Refill buffers up to eight bytes. They give the true position only straight after AlignToByte.
  // Advance does not check its count, so BytesLeft has to be tested first.
  size_t BytesLeft() const { return size_ - pos_; }
  const uint8_t* Cursor() const { return data_ + pos_; }
  void Advance(size_t count) { pos_ += count; }
  bool Overrun() const { return overrun_; }

 private:
  void Refill() {
    while (available_ <= kRefillBelow && pos_ < size_) {
      buffer_ |= uint64_t(data_[pos_++]) << available_;
      available_ += 8;
    }
  }

  static constexpr int kRefillBelow = 56;  // a whole byte still fits in the 64-bit buffer

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint64_t buffer_ = 0;
  int available_ = 0;
  bool overrun_ = false;
};

// A canonical Huffman decoder: a direct table for codes of up to kFastBits
// bits, and a bit-by-bit canonical walk for the longer ones.
constexpr int kFastBits = 9;
// Lengths up to 9 need four bits and symbols up to 287 need nine, so an entry fits in 16 bits. A
// filled entry cannot be 0, even for symbol 0, because its length is at least 1; that frees 0 to
// mean that the direct table has no answer.
constexpr int kFastEntryLengthShift = 12;  // entry = length << 12 | symbol; length 0 = slow path
constexpr uint16_t kFastSymbolMask = (1u << kFastEntryLengthShift) - 1;

// countPerLength and symbolsByCode describe the whole code; fast is a shortcut derived from them.
// Build can be run again on the same object, as Inflater does for each block. It does not clear
// symbolsByCode, since the counts keep Decode from reaching entries left from an earlier code.
struct HuffmanDecoder {
  std::array<uint16_t, kMaxCodeBits + 1> countPerLength{};
  std::array<uint16_t, kLitLenSymbols> symbolsByCode{};
  std::array<uint16_t, 1u << kFastBits> fast{};

  // Returns false for an over-subscribed set of lengths. Incomplete sets are
  // accepted; their unused codes fail when they are met.
  bool Build(const uint8_t* lengths, int symbolCount) {
    countPerLength.fill(0);
    fast.fill(0);
    for (int s = 0; s < symbolCount; ++s) ++countPerLength[lengths[s]];
    // Length 0 means that a symbol is not used. Counted as a real length, it would shift the
    // offsets and codes worked out below.
    countPerLength[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
      // left is the number of codes of this length still free: it doubles with each added bit and
      // drops by the codes used. Three symbols of length 1 give 2 - 3 = -1, more codes than exist,
      // and are refused. A positive rest at the end is an incomplete set.
      left = left * 2 - countPerLength[len];
      if (left < 0) return false;
    }
    std::array<uint16_t, kMaxCodeBits + 2> offsets{};
    // offsets[len] is where the symbols of that length begin in symbolsByCode. The next loop
    // advances each offset as it places symbols in rising order, which gives the canonical order:
    // by length first, then by symbol.
    for (int len = 1; len <= kMaxCodeBits; ++len) offsets[len + 1] = uint16_t(offsets[len] + countPerLength[len]);
    for (int s = 0; s < symbolCount; ++s)
      if (lengths[s] != 0) symbolsByCode[offsets[lengths[s]]++] = uint16_t(s);
    // Canonical codes, filled into the direct table bit-reversed.
    uint32_t code = 0;
    int index = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
      for (int i = 0; i < countPerLength[len]; ++i, ++code, ++index) {
        if (len > kFastBits) continue;
        const uint32_t reversed = ReverseBits(code, len);
        const uint16_t entry = uint16_t((len << kFastEntryLengthShift) | symbolsByCode[index]);
        // A short code leaves the upper bits of the 9-bit index open, so its entry is repeated for
        // each value of them. Code 10 of length 2 is 01 when reversed and fills indices 1, 5, 9
        // and so on, 128 entries in all.
        for (uint32_t fill = reversed; fill < (1u << kFastBits); fill += (1u << len)) fast[fill] = entry;
      }
      code <<= 1;
    }
    return true;
  }

  // Returns the next symbol, or -1 for a code that the set does not hold.
  int Decode(BitReader& bits) const {
    const uint16_t entry = fast[bits.Peek(kFastBits)];
    if (entry != 0) {
      bits.Skip(entry >> kFastEntryLengthShift);
      return entry & kFastSymbolMask;
    }
    // An empty entry means a code longer than kFastBits or one the set does not hold. Peek
    // consumed nothing, so the walk starts again at the first bit of the code.
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= kMaxCodeBits; ++len) {
      code |= int(bits.Bits(1));
      const int count = countPerLength[len];
      // first is the lowest code of this length and index the position of its symbol in
      // symbolsByCode. If code lies within count of first, the difference picks the symbol.
      // Otherwise the codes of this length are passed over, and both values move on to the next
      // length.
      if (code - first < count) return symbolsByCode[index + (code - first)];
      index += count;
      first = (first + count) << 1;
      code <<= 1;
      if (bits.Overrun()) return -1;
    }
    return -1;
  }
};

// Decodes a run of deflate blocks into out_, a vector owned by the caller that must outlive this
// object. out_ does not grow beyond limit_: each place that appends checks first, so limit_ -
// out_.size() cannot wrap. Matches may reach back into earlier blocks, because out_ doubles as the
// window.
class Inflater {
 public:
  Inflater(const uint8_t* data, size_t size, size_t limit, std::vector<uint8_t>& out)
      : bits_(data, size), limit_(limit), out_(out) {}

  // Inflates raw deflate blocks up to the final one.
  bool Run(std::string& error) {
    bool last = false;
    while (!last) {
      last = bits_.Bits(1) != 0;
      const uint32_t type = bits_.Bits(2);
      if (bits_.Overrun()) return Fail(error, kTruncated);
      bool ok = false;
      switch (type) {
        case kStoredBlock: ok = Stored(error); break;
        case kFixedBlock: ok = Fixed(error); break;
        case kDynamicBlock: ok = Dynamic(error); break;
        default: return Fail(error, "bad deflate block type in image data");
      }
      if (!ok) return false;
    }
    // The decoder has read ahead, so the whole bytes still buffered are handed back. After that
    // Bits().Cursor() points at the first byte behind the deflate data, where Inflate expects the
    // Adler-32 trailer.
    bits_.AlignToByte();
    return true;
  }

  BitReader& Bits() { return bits_; }

  static constexpr const char* kTruncated = "compressed image data is truncated";
  static constexpr const char* kTooLong = "image data is longer than the image size";

 private:
  static bool Fail(std::string& error, const char* message) {
    error = message;
    return false;
  }

  bool Stored(std::string& error) {
    // The length fields of a stored block start on a byte boundary. Aligning also empties the bit
    // buffer, which the byte-wise reads below depend on.
    bits_.AlignToByte();
    if (bits_.BytesLeft() < 4) return Fail(error, kTruncated);
    const uint8_t* header = bits_.Cursor();
    const uint32_t length = uint32_t(header[0]) | (uint32_t(header[1]) << 8);
    const uint32_t complement = uint32_t(header[2]) | (uint32_t(header[3]) << 8);
    if ((length ^ 0xFFFFu) != complement) return Fail(error, "bad stored block length in image data");
    bits_.Advance(4);
    if (bits_.BytesLeft() < length) return Fail(error, kTruncated);
    // Written as a subtraction so that the sum of the two sizes need not be formed. The check
    // comes before the insert, so a block that is too long leaves out_ as it was.
    if (length > limit_ - out_.size()) return Fail(error, kTooLong);
    out_.insert(out_.end(), bits_.Cursor(), bits_.Cursor() + length);
    bits_.Advance(length);
    return true;
  }

  bool Fixed(std::string& error) {
    std::array<uint8_t, kDistSymbols> distLengths{};
    distLengths.fill(kFixedDistLength);
    // The results of both Build calls can be ignored, because the fixed lengths form exactly
    // complete sets: 288 literal/length codes and 32 distance codes of 5 bits. Symbols 286, 287,
    // 30 and 31 do get codes here, and Codes rejects them when they turn up.
    litLen_.Build(kFixedLitLenLengths.data(), kLitLenSymbols);
    dist_.Build(distLengths.data(), kDistSymbols);
    return Codes(error);
  }

  bool Dynamic(std::string& error) {
    const int litLenCount = int(bits_.Bits(kLitLenCountBits)) + kHeaderLitLenBase;
    const int distCount = int(bits_.Bits(kDistCountBits)) + kHeaderDistBase;
    const int codeLengthCount = int(bits_.Bits(kCodeLengthCountBits)) + kHeaderCodeLengthBase;
    if (bits_.Overrun()) return Fail(error, kTruncated);
    // Five bits allow up to 288 literal/length codes and 32 distance codes, two more of each than
    // may be used. Refusing the surplus also keeps the total within the lengths array below.
    if (litLenCount > kLitLenSymbolsUsed || distCount > kDistSymbolsUsed)
      return Fail(error, "bad dynamic block header in image data");

    std::array<uint8_t, kCodeLengthSymbols> codeLengthLengths{};
    // The lengths arrive in the order of kCodeLengthOrder, which puts those least likely to be
    // needed last so that they can be left out. Entries that were not sent keep the value 0, which
    // means unused.
    for (int i = 0; i < codeLengthCount; ++i)
      codeLengthLengths[kCodeLengthOrder[i]] = uint8_t(bits_.Bits(kCodeLengthLengthBits));
    if (bits_.Overrun()) return Fail(error, kTruncated);
    HuffmanDecoder codeLengthCode;
    if (!codeLengthCode.Build(codeLengthLengths.data(), kCodeLengthSymbols))
      return Fail(error, "bad Huffman code in image data");

    // Literal/length and distance lengths are filled as one sequence because a repeat may start in
    // the first part and run on into the second. They are split at litLenCount only when the two
    // decoders are built.
    std::array<uint8_t, kLitLenSymbolsUsed + kDistSymbolsUsed> lengths{};
    const int total = litLenCount + distCount;
    int filled = 0;
    while (filled < total) {
      const int symbol = codeLengthCode.Decode(bits_);
      if (bits_.Overrun()) return Fail(error, kTruncated);
      if (symbol < 0) return Fail(error, "bad Huffman code in image data");
      if (symbol < kRepeatPrevious) {
        lengths[filled++] = uint8_t(symbol);
        continue;
      }
      uint8_t value = 0;
      int repeat = 0;
      if (symbol == kRepeatPrevious) {
        // Symbol 16 copies the length before it, so it cannot be the first one. The other two
        // repeat symbols write zeros and are allowed anywhere.
        if (filled == 0) return Fail(error, "bad code lengths in image data");
        value = lengths[filled - 1];
        repeat = 3 + int(bits_.Bits(2));
      } else if (symbol == kRepeatZero3) {
        repeat = 3 + int(bits_.Bits(3));
      } else {
        repeat = 11 + int(bits_.Bits(7));
      }
      if (bits_.Overrun()) return Fail(error, kTruncated);
      // A repeat must end exactly at or before the announced total. Without this check the loop
      // below could write behind the lengths that the header declared.
      if (repeat > total - filled) return Fail(error, "bad code lengths in image data");
      for (int i = 0; i < repeat; ++i) lengths[filled++] = value;
    }
    // A block ends at its end-of-block code. If that symbol had no code, Codes could stop only on
    // an error, so such a header is refused at once.
    if (lengths[kEndOfBlock] == 0) return Fail(error, "bad code lengths in image data");
    if (!litLen_.Build(lengths.data(), litLenCount) || !dist_.Build(lengths.data() + litLenCount, distCount))
      return Fail(error, "bad Huffman code in image data");
    return Codes(error);
  }

  // Decodes literals and matches up to the end-of-block code.
  bool Codes(std::string& error) {
    for (;;) {
      const int symbol = litLen_.Decode(bits_);
      if (bits_.Overrun()) return Fail(error, kTruncated);
      // Decode gives -1 for a code outside the set. The upper bound catches the reserved symbols
      // 286 and 287 of the fixed code, which would index past the ends of kLengthBase and
      // kLengthExtra.
      if (symbol < 0 || symbol >= kLitLenSymbolsUsed) return Fail(error, "bad Huffman code in image data");
      if (symbol < kEndOfBlock) {
        if (out_.size() >= limit_) return Fail(error, kTooLong);
        out_.push_back(uint8_t(symbol));
        continue;
      }
      if (symbol == kEndOfBlock) return true;
      const int lengthIndex = symbol - kFirstLengthSymbol;
      const size_t length = kLengthBase[lengthIndex] + bits_.Bits(kLengthExtra[lengthIndex]);
      const int distSymbol = dist_.Decode(bits_);
      if (bits_.Overrun()) return Fail(error, kTruncated);
      if (distSymbol < 0 || distSymbol >= kDistSymbolsUsed) return Fail(error, "bad Huffman code in image data");
      const size_t distance = kDistBase[distSymbol] + bits_.Bits(kDistExtra[distSymbol]);
      if (bits_.Overrun()) return Fail(error, kTruncated);
      // A match may reach back no further than the first byte produced so far. This check keeps
      // source inside out_; distance is at least 1, because that is the smallest base.
      if (distance > out_.size()) return Fail(error, "bad match distance in image data");
      if (length > limit_ - out_.size()) return Fail(error, kTooLong);
      const size_t start = out_.size();
      // The resize may move the buffer, so both pointers are taken after it. Pointers kept from
      // before would refer to released memory.
      out_.resize(start + length);
      uint8_t* target = out_.data() + start;
      const uint8_t* source = target - distance;
      // The copy has to run forwards one byte at a time. With distance 1 and length 5 each step
      // reads the byte the step before has written, so a single byte becomes a run of five; memcpy
      // does not allow such an overlap.
      for (size_t i = 0; i < length; ++i) target[i] = source[i];  // overlapping copies repeat
    }
  }

  BitReader bits_;
  size_t limit_;
  std::vector<uint8_t>& out_;
  HuffmanDecoder litLen_;
  HuffmanDecoder dist_;
};

// Handles the zlib wrapping around the deflate data: two header bytes, the blocks, then the
// checksum. It succeeds only if exactly expectedSize bytes come out. When it fails, out may still
// hold part of the data. Bytes behind the trailer are not looked at.
bool Inflate(const uint8_t* data, size_t size, size_t expectedSize, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  if (size < kZlibHeaderBytes) {
    error = Inflater::kTruncated;
    return false;
  }
  const uint8_t cmf = data[0];
  const uint8_t flg = data[1];
  if ((cmf & 0x0F) != kZlibMethodDeflate || (cmf >> 4) > kZlibMaxWindowInfo ||
      ((uint32_t(cmf) << 8) | flg) % kZlibCheckDivisor != 0) {
    error = "bad zlib header in image data";
    return false;
  }
  if (flg & kZlibPresetDictionary) {
    error = "zlib preset dictionary is not supported";
    return false;
  }
  const size_t body = size - kZlibHeaderBytes;
  // Reserve what the stream can at most produce, never what a header claims.
  const size_t producible = body > (std::numeric_limits<size_t>::max() - kMaxInflateRatio) / kMaxInflateRatio
                                ? std::numeric_limits<size_t>::max()
                                : body * kMaxInflateRatio + kMaxInflateRatio;
  // expectedSize comes from the image header, while the input is what is really there. A body of
  // 1000 bytes reserves at most 1000 * 1032 + 1032 = 1033032 bytes, however large an image is
  // claimed. Using the smaller value affects only the reservation; the limit stays expectedSize.
  out.reserve(expectedSize < producible ? expectedSize : producible);

  Inflater inflater(data + kZlibHeaderBytes, body, expectedSize, out);
  if (!inflater.Run(error)) return false;
  BitReader& bits = inflater.Bits();
  if (bits.BytesLeft() < kZlibTrailerBytes) {
    error = Inflater::kTruncated;
    return false;
  }
  // The checksum is tested before the size. Output beyond expectedSize has already been refused
  // inside Inflater, so the size test below can only find too little data.
  if (ReadBigEndian32(bits.Cursor()) != Adler32(out.data(), out.size())) {
    error = "bad Adler-32 checksum in image data";
    return false;
  }
  if (out.size() != expectedSize) {
    error = "image data is shorter than the image size";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Deflate

class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  // Appends `count` (at most 32) bits of `value`, least-significant first.
  void Put(uint32_t value, int count) {
    // Fewer than eight bits are pending between calls, so at most 7 + 32 = 39 are held here and
    // the 64-bit buffer cannot overflow. value must have no bits set above count: they would be
    // mixed into whatever is written next.
    buffer_ |= uint64_t(value) << available_;
    available_ += count;
    while (available_ >= 8) {
      out_.push_back(uint8_t(buffer_));
      buffer_ >>= 8;
      available_ -= 8;
    }
  }
  void AlignToByte() {
    if (available_ > 0) Put(0, 8 - available_);
  }
  int PendingBits() const { return available_; }
  std::vector<uint8_t>& Bytes() { return out_; }

 private:
  std::vector<uint8_t>& out_;
  uint64_t buffer_ = 0;
  int available_ = 0;
};

// Huffman code lengths for the given frequencies, none longer than `limit`.
// When the optimal tree is too deep, the frequencies are flattened (halved,
// used symbols kept at one or more) and the tree built again; with all
// frequencies equal the depth is the smallest possible, so this ends.
void BuildCodeLengths(const uint32_t* frequencies, int symbolCount, int limit, uint8_t* lengths) {
  // Works on a copy because flattening changes the weights. The callers need the true frequencies
  // afterwards: FlushBlock uses them to compute the size of the block.
  std::vector<uint32_t> weight(frequencies, frequencies + symbolCount);
  std::fill(lengths, lengths + symbolCount, uint8_t(0));
  for (;;) {
    using Node = std::pair<uint64_t, int>;  // weight, node index; ties broken by index
    std::priority_queue<Node, std::vector<Node>, std::greater<Node>> queue;
    // Leaves take the indices below symbolCount and joined nodes the ones from there on. Joining n
    // leaves makes n - 1 new nodes, so twice symbolCount is enough room.
    std::vector<int> parent(size_t(symbolCount) * 2, -1);
    for (int s = 0; s < symbolCount; ++s)
      if (weight[s] != 0) queue.push({weight[s], s});
    if (queue.empty()) return;
    if (queue.size() == 1) {
      // A lone symbol still gets a complete two-code set: some decoders refuse
      // an incomplete one.
      const int only = queue.top().second;
      lengths[only] = 1;
      // The partner gets a code although its frequency is 0: symbol 1 if the lone symbol is 0,
      // otherwise symbol 0. The caller therefore sees one nonzero length more than there are
      // symbols in use.
      lengths[only == 0 ? 1 : 0] = 1;
      return;
    }
    int next = symbolCount;
    while (queue.size() > 1) {
      // The two lightest nodes are joined. Because equal weights are ordered by index, the same
      // frequencies give the same lengths and thus the same output bytes.
      const Node a = queue.top();
      queue.pop();
      const Node b = queue.top();
      queue.pop();
      parent[a.second] = next;
      parent[b.second] = next;
      queue.push({a.first + b.first, next});
      ++next;
    }
    // Depths: parents have larger indices than their children.
    std::vector<int> depth(size_t(next), 0);
    // The last node made, next - 1, is the root and keeps depth 0. Going downwards from next - 2
    // means that each parent's depth is known before its children ask for it. Unused symbols have
    // no parent and are skipped.
    for (int node = next - 2; node >= 0; --node)
      if (parent[node] >= 0) depth[node] = depth[parent[node]] + 1;
    int deepest = 0;
    for (int s = 0; s < symbolCount; ++s)
      if (weight[s] != 0 && depth[s] > deepest) deepest = depth[s];
    if (deepest <= limit) {
      for (int s = 0; s < symbolCount; ++s) lengths[s] = weight[s] != 0 ? uint8_t(depth[s]) : 0;
      return;
    }
    // Rounding up keeps a used symbol from falling to 0, which would take away its code: a weight
    // of 5 goes to 3, then 2, then 1 and stays there. Each pass narrows the differences between
    // weights and so makes the next tree flatter.
    for (int s = 0; s < symbolCount; ++s)
      if (weight[s] != 0) weight[s] = (weight[s] + 1) / 2;
  }
}

// Canonical codes for a set of lengths, bit-reversed ready for the writer.
void CanonicalCodes(const uint8_t* lengths, int symbolCount, uint16_t* codes) {
  // Codes of one length are consecutive numbers in symbol order, and each longer length starts at
  // twice the end of the one before. Lengths 2, 1, 2 give the codes 10, 0 and 11, stored reversed
  // as 01, 0 and 11. HuffmanDecoder::Build numbers them the same way, and the two must keep
  // agreeing.
  std::array<uint16_t, kMaxCodeBits + 1> count{};
  for (int s = 0; s < symbolCount; ++s) ++count[lengths[s]];
  count[0] = 0;
  std::array<uint32_t, kMaxCodeBits + 2> nextCode{};
  uint32_t code = 0;
  for (int len = 1; len <= kMaxCodeBits; ++len) {
    code = (code + count[len - 1]) << 1;
    nextCode[len] = code;
  }
  for (int s = 0; s < symbolCount; ++s)
    codes[s] = lengths[s] != 0 ? uint16_t(ReverseBits(nextCode[lengths[s]]++, lengths[s])) : 0;
}

// Maps a match length straight to its index in kLengthBase, which saves a search for each token.
// Lengths 11 and 12 both map to index 8. Entries 0 to 2 are not meaningful, because matches are at
// least kMinMatch bytes long.
constexpr std::array<uint8_t, kMaxMatch + 1> MakeLengthSymbolIndex() {
  std::array<uint8_t, kMaxMatch + 1> index{};
  for (int i = 0; i < 29; ++i) {
    const int end = i + 1 < 29 ? kLengthBase[i + 1] : kMaxMatch + 1;
    for (int len = kLengthBase[i]; len < end && len <= kMaxMatch; ++len) index[len] = uint8_t(i);
  }
  index[kMaxMatch] = 28;  // 258 has a symbol of its own (285)
  return index;
}
constexpr std::array<uint8_t, kMaxMatch + 1> kLengthSymbolIndex = MakeLengthSymbolIndex();

inline int DistanceSymbol(uint32_t distance) {
  // Walks down from the largest base until one is not above the distance. Distance 1000 passes
  // 1025 and stops at 769, symbol 19. The distance must be at least 1, or the walk would run past
  // the first entry.
  int symbol = kDistSymbolsUsed - 1;
  while (kDistBase[symbol] > distance) --symbol;
  return symbol;
}

// One LZ77 token: a literal (distance 0) or a match of `value` bytes.
struct Token {
  // Distance 0 cannot occur in a real match, so it is free to mark a literal. The largest distance
  // is 32768 and the largest length 258, and both fit in 16 bits.
  uint16_t value;
  uint16_t distance;
};

// Code lengths and codes of both alphabets for one block. The codes are stored bit-reversed as
// CanonicalCodes leaves them, so WriteTokens can hand them to the writer unchanged. A length of 0
// means that the symbol has no code in this block.
struct BlockCodes {
  std::array<uint8_t, kLitLenSymbols> litLenLengths{};
  std::array<uint16_t, kLitLenSymbols> litLenCodes{};
  std::array<uint8_t, kDistSymbols> distLengths{};
  std::array<uint16_t, kDistSymbols> distCodes{};
};

// The run-length form of the code lengths sent in a dynamic block header.
struct LengthRun {
  uint8_t symbol;
  uint8_t extra;
};

std::vector<LengthRun> RunLengthCodeLengths(const uint8_t* lengths, int count) {
  std::vector<LengthRun> runs;
  int i = 0;
  while (i < count) {
    const uint8_t value = lengths[i];
    int run = 1;
    while (i + run < count && lengths[i + run] == value) ++run;
    i += run;
    // Runs of zeros need no leading literal, unlike other values. For 140 zeros this gives symbol
    // 18 with extra 127, which covers 138, and the remaining two are sent singly by the last loop.
    if (value == 0) {
      while (run >= 11) {
        const int n = run < 138 ? run : 138;
        runs.push_back({uint8_t(kRepeatZero11), uint8_t(n - 11)});
        run -= n;
      }
      if (run >= 3) {
        runs.push_back({uint8_t(kRepeatZero3), uint8_t(run - 3)});
        run = 0;
      }
    } else {
      // Symbol 16 repeats the previous length, so the value itself has to be sent once first.
      // Eight lengths of 8 become one 8, symbol 16 with extra 3 for six more, and a last single 8.
      runs.push_back({value, 0});
      --run;
      while (run >= 3) {
        const int n = run < 6 ? run : 6;
        runs.push_back({uint8_t(kRepeatPrevious), uint8_t(n - 3)});
        run -= n;
      }
    }
    for (; run > 0; --run) runs.push_back({value, 0});
  }
  return runs;
}

inline int RunExtraBits(uint8_t symbol) {
  return symbol == kRepeatPrevious ? 2 : symbol == kRepeatZero3 ? 3 : symbol == kRepeatZero11 ? 7 : 0;
}

// Turns the input into LZ77 tokens and sends them block by block. head_ and previous_ carry the
// match history across block boundaries, while tokens_ holds just the block being gathered. The
// object refers to the input and the output without owning them, and Run is meant to be called
// once.
class Deflater {
 public:
  Deflater(const uint8_t* data, size_t size, std::vector<uint8_t>& out)
      : data_(data), size_(size), writer_(out), head_(kHashSize, kNone), previous_(kWindowSize, 0) {}

  void Run() {
    tokens_.reserve(kTokensPerBlock + 2);
    size_t pos = 0;
    size_t blockStart = 0;
    size_t pendingLength = 0;
    size_t pendingDistance = 0;
    bool pendingLiteral = false;  // data_[pos - 1] is not yet emitted
    while (pos < size_) {
      // The position is entered before the search, and the returned candidate is the chain head
      // from before. Using the new head would make the position match itself at distance 0.
      const size_t candidate = Insert(pos);
      size_t length = 0;
      size_t distance = 0;
      if (pendingLength < kLazyLimit) FindMatch(pos, candidate, pendingLength, length, distance);
      // Lazy matching: the match starting at pos - 1 is held back until the search at pos has been
      // made. FindMatch reports only matches longer than pendingLength, so length stays 0 when
      // there is nothing better and the older match is taken.
      if (pendingLength >= kMinMatch && length <= pendingLength) {
        // The match found one byte back is at least as good: take it.
        tokens_.push_back({uint16_t(pendingLength), uint16_t(pendingDistance)});
        const size_t end = pos - 1 + pendingLength;
        // The positions inside the match are entered as well so that later data can refer to them.
        // pos has been entered already, and pos - 1 one step before, so the loop starts at pos +
        // 1.
        for (size_t p = pos + 1; p < end; ++p) Insert(p);
        pos = end;
        pendingLength = 0;
        pendingLiteral = false;
      } else {
        // The match at pos is longer, or there was no match before, so the byte at pos - 1 goes
        // out as a literal. The byte at pos now takes its place as the undecided one, along with
        // any match found for it.
        if (pendingLiteral) tokens_.push_back({data_[pos - 1], 0});
        pendingLiteral = true;
        pendingLength = length;
        pendingDistance = distance;
        ++pos;
      }
      if (tokens_.size() >= kTokensPerBlock) {
        // Close the block at a byte that is fully tokenised.
        const size_t blockEnd = pendingLiteral ? pos - 1 : pos;
        // The undecided byte has no token yet and must stay out of this block. A stored block
        // copies its bytes from the input range and not from the tokens, so a range that did not
        // agree with the tokens would lose or repeat data.
        FlushBlock(blockStart, blockEnd, false);
        blockStart = blockEnd;
      }
    }
    // What is left over here can only be a literal. A match needs three bytes, so one that was
    // still pending would have been settled before pos reached the end.
    if (pendingLiteral) tokens_.push_back({data_[size_ - 1], 0});
    // The last block is sent even when there are no bytes left for it, as with empty input or when
    // the previous flush ended exactly at size_. The stream needs a block carrying the final bit;
    // an empty one takes 10 bits in the fixed code.
    FlushBlock(blockStart, size_, true);
    writer_.AlignToByte();
  }

 private:
  static constexpr int kHashBits = 15;
  static constexpr size_t kHashedBytes = 4;
  static constexpr size_t kHashSize = size_t(1) << kHashBits;
  // Masking replaces a remainder by kWindowSize and is right only while that is a power of two. It
  // makes previous_ a ring in which a position overwrites the one exactly a window before it.
  static constexpr size_t kWindowMask = kWindowSize - 1;
  static constexpr size_t kNone = std::numeric_limits<size_t>::max();
  static constexpr int kMaxChain = 12;         // candidates tried per position
  static constexpr size_t kNiceLength = 128;   // stop searching at a match this long
  static constexpr size_t kLazyLimit = 32;     // no lazy search after a match this long
  static constexpr size_t kShortMatchMaxDistance = 4096;  // a 3-byte match farther away costs more than it saves
  static constexpr size_t kTokensPerBlock = 32768;
  static constexpr uint32_t kHashMultiplier = 2654435761u;  // Knuth's multiplicative hash

  // Chains link positions whose next kHashedBytes bytes hash alike. Four
  // bytes rather than the shortest match's three: in RGBA scanlines every
  // four bytes hold a constant-alpha byte, and three-byte keys that include
  // it take so few values that the chains fill with useless candidates.
  uint32_t Hash(size_t pos) const {
    const uint32_t key = uint32_t(data_[pos]) | (uint32_t(data_[pos + 1]) << 8) | (uint32_t(data_[pos + 2]) << 16) |
                         (uint32_t(data_[pos + 3]) << 24);
    // The multiplication spreads the key over the upper bits, so the index is taken from the top
    // 15. The result is below kHashSize and can be used for head_ directly.
    return (key * kHashMultiplier) >> (32 - kHashBits);
  }

  // Links `pos` into its hash chain; returns the previous chain head.
  size_t Insert(size_t pos) {
    // The last three positions of the input have no full key and are not entered. They also get no
    // candidate, so a match cannot start there, though one that started earlier may cover them.
    if (pos + kHashedBytes > size_) return kNone;
    const uint32_t h = Hash(pos);
    const size_t old = head_[h];
    // The chain link is kept as the distance back to the previous position
    // with the same hash (0: none within the window), which keeps the table small.
    previous_[pos & kWindowMask] = old != kNone && pos - old <= kWindowSize ? uint16_t(pos - old) : 0;
    head_[h] = pos;
    return old;
  }

  void FindMatch(size_t pos, size_t candidate, size_t better, size_t& bestLength, size_t& bestDistance) const {
    // Limits a match to the bytes that remain. The comparisons below rely on this limit to stay
    // within the input.
    const size_t maxLength = size_ - pos < size_t(kMaxMatch) ? size_ - pos : size_t(kMaxMatch);
    if (maxLength < size_t(kMinMatch)) return;
    size_t best = better < size_t(kMinMatch) - 1 ? size_t(kMinMatch) - 1 : better;
    if (best >= maxLength) return;
    const uint8_t* here = data_ + pos;
    for (int chain = 0; chain < kMaxChain && candidate != kNone && candidate < pos; ++chain) {
      const size_t distance = pos - candidate;
      if (distance > kWindowSize) break;
      const uint8_t* there = data_ + candidate;
      // The byte at index best is compared first: a candidate that differs there cannot be longer
      // than the best match so far, so most of them drop out after one test. best is below
      // maxLength, so the read stays inside the input.
      if (there[best] == here[best] && there[0] == here[0] && there[1] == here[1]) {
        size_t len = 2;
        while (len < maxLength && there[len] == here[len]) ++len;
        // Candidates share the hash of four bytes, so a match of exactly three arises only when
        // two different keys collide. It is then accepted up to kShortMatchMaxDistance, beyond
        // which the extra distance bits eat up the gain.
        if (len > best && !(len == size_t(kMinMatch) && distance > kShortMatchMaxDistance)) {
          best = len;
          bestLength = len;
          bestDistance = distance;
          if (len >= kNiceLength || len == maxLength) break;
        }
      }
      // Links are hints: every match is verified byte by byte above.
      const size_t back = previous_[candidate & kWindowMask];
      // A zero link ends the chain. A slot may have been overwritten by a newer position, and the
      // second test then keeps candidate from wrapping below zero.
      if (back == 0 || back > candidate) break;
      candidate -= back;
    }
  }

  // Sends the tokens gathered for input bytes [begin, end) as one block of the
  // cheapest kind.
  void FlushBlock(size_t begin, size_t end, bool last) {
    std::array<uint32_t, kLitLenSymbols> litLenFreq{};
    std::array<uint32_t, kDistSymbols> distFreq{};
    for (const Token& t : tokens_) {
      if (t.distance == 0) {
        ++litLenFreq[t.value];
      } else {
        ++litLenFreq[kFirstLengthSymbol + kLengthSymbolIndex[t.value]];
        ++distFreq[DistanceSymbol(t.distance)];
      }
    }
    // Each block ends with exactly one end-of-block code, which has no token of its own. Counting
    // it here gives it a code and puts it into the size estimates.
    litLenFreq[kEndOfBlock] = 1;

    BlockCodes dynamic;
    BuildCodeLengths(litLenFreq.data(), kLitLenSymbolsUsed, kMaxCodeBits, dynamic.litLenLengths.data());
    BuildCodeLengths(distFreq.data(), kDistSymbolsUsed, kMaxCodeBits, dynamic.distLengths.data());
    // A block with no matches still sends one distance code.
    bool anyDistance = false;
    for (int s = 0; s < kDistSymbolsUsed; ++s) anyDistance = anyDistance || dynamic.distLengths[s] != 0;
    // Two codes of one bit each are a complete set, as with a lone symbol in BuildCodeLengths.
    // They cost a few header bits and are not used by the tokens.
    if (!anyDistance) dynamic.distLengths[0] = dynamic.distLengths[1] = 1;

    int litLenCount = kLitLenSymbolsUsed;
    while (litLenCount > kHeaderLitLenBase && dynamic.litLenLengths[litLenCount - 1] == 0) --litLenCount;
    int distCount = kDistSymbolsUsed;
    while (distCount > kHeaderDistBase && dynamic.distLengths[distCount - 1] == 0) --distCount;
    std::array<uint8_t, kLitLenSymbolsUsed + kDistSymbolsUsed> allLengths{};
    std::copy(dynamic.litLenLengths.begin(), dynamic.litLenLengths.begin() + litLenCount, allLengths.begin());
    std::copy(dynamic.distLengths.begin(), dynamic.distLengths.begin() + distCount, allLengths.begin() + litLenCount);
    // Both sets of lengths are run-length coded in one go, so a run may cross from the first to
    // the second. Dynamic on the reading side fills one sequence in the same way.
    const std::vector<LengthRun> runs = RunLengthCodeLengths(allLengths.data(), litLenCount + distCount);
    std::array<uint32_t, kCodeLengthSymbols> runFreq{};
    for (const LengthRun& r : runs) ++runFreq[r.symbol];
    std::array<uint8_t, kCodeLengthSymbols> runLengths{};
    BuildCodeLengths(runFreq.data(), kCodeLengthSymbols, kMaxCodeLengthBits, runLengths.data());
    std::array<uint16_t, kCodeLengthSymbols> runCodes{};
    CanonicalCodes(runLengths.data(), kCodeLengthSymbols, runCodes.data());
    int codeLengthCount = kCodeLengthSymbols;
    // Trailing lengths of 0, seen in the order of sending, are left out, but at least four must be
    // sent because the count field stores the number less 4.
    while (codeLengthCount > kHeaderCodeLengthBase && runLengths[kCodeLengthOrder[codeLengthCount - 1]] == 0)
      --codeLengthCount;

    // Sizes in bits of the three choices.
    uint64_t extraBits = 0;
    uint64_t dynamicBits = 0;
    uint64_t fixedBits = 0;
    for (int s = 0; s < kLitLenSymbolsUsed; ++s) {
      dynamicBits += uint64_t(litLenFreq[s]) * dynamic.litLenLengths[s];
      fixedBits += uint64_t(litLenFreq[s]) * kFixedLitLenLengths[s];
      if (s >= kFirstLengthSymbol) extraBits += uint64_t(litLenFreq[s]) * kLengthExtra[s - kFirstLengthSymbol];
    }
    for (int s = 0; s < kDistSymbolsUsed; ++s) {
      dynamicBits += uint64_t(distFreq[s]) * dynamic.distLengths[s];
      fixedBits += uint64_t(distFreq[s]) * kFixedDistLength;
      extraBits += uint64_t(distFreq[s]) * kDistExtra[s];
    }
    // Each part of the header must be counted exactly as the dynamic branch below writes it: block
    // header, the three counts, the code-length lengths and then the runs. If the format written
    // there changes, this sum has to follow, or the choice of block kind goes wrong.
    dynamicBits += extraBits + kBlockHeaderBits + kDynamicCountBits + kCodeLengthLengthBits * uint64_t(codeLengthCount);
    for (const LengthRun& r : runs) dynamicBits += runLengths[r.symbol] + RunExtraBits(r.symbol);
    fixedBits += extraBits + kBlockHeaderBits;
    const size_t raw = end - begin;
    // Stored data is split like WriteStored does it, and an empty block still needs one chunk.
    // 70000 bytes take two chunks, which cost 2 * 42 + 560000 = 560084 bits. The padding is taken
    // at its largest, so the estimate is at or above the real size.
    const uint64_t storedChunks = raw == 0 ? 1 : (raw + kMaxStoredBlock - 1) / kMaxStoredBlock;
    // Header, padding to a byte (at most 7 bits), LEN and NLEN, then the bytes.
    const uint64_t storedBits = storedChunks * (kBlockHeaderBits + 7 + 32) + uint64_t(raw) * 8;

    // Ties go to the simpler form: stored before fixed, fixed before dynamic. The branches give
    // the same data when decoded and differ only in size.
    if (storedBits <= dynamicBits && storedBits <= fixedBits) {
      WriteStored(begin, end, last);
    } else if (fixedBits <= dynamicBits) {
      BlockCodes fixed;
      fixed.litLenLengths = kFixedLitLenLengths;
      fixed.distLengths.fill(kFixedDistLength);
      CanonicalCodes(fixed.litLenLengths.data(), kLitLenSymbols, fixed.litLenCodes.data());
      CanonicalCodes(fixed.distLengths.data(), kDistSymbols, fixed.distCodes.data());
      writer_.Put(last ? 1 : 0, 1);
      writer_.Put(kFixedBlock, 2);
      WriteTokens(fixed);
    } else {
      CanonicalCodes(dynamic.litLenLengths.data(), kLitLenSymbols, dynamic.litLenCodes.data());
      CanonicalCodes(dynamic.distLengths.data(), kDistSymbols, dynamic.distCodes.data());
      writer_.Put(last ? 1 : 0, 1);
      writer_.Put(kDynamicBlock, 2);
      writer_.Put(uint32_t(litLenCount - kHeaderLitLenBase), kLitLenCountBits);
      writer_.Put(uint32_t(distCount - kHeaderDistBase), kDistCountBits);
      writer_.Put(uint32_t(codeLengthCount - kHeaderCodeLengthBase), kCodeLengthCountBits);
      for (int i = 0; i < codeLengthCount; ++i) writer_.Put(runLengths[kCodeLengthOrder[i]], kCodeLengthLengthBits);
      for (const LengthRun& r : runs) {
        writer_.Put(runCodes[r.symbol], runLengths[r.symbol]);
        if (RunExtraBits(r.symbol) != 0) writer_.Put(r.extra, RunExtraBits(r.symbol));
      }
      WriteTokens(dynamic);
    }
    tokens_.clear();
  }

  // Sends the tokens in the order the decoder reads them: length code, length extra bits, distance
  // code, distance extra bits. Put accepts a count of 0, so symbols without extra bits need no
  // special case. The end-of-block code closes the block.
  void WriteTokens(const BlockCodes& codes) {
    for (const Token& t : tokens_) {
      if (t.distance == 0) {
        writer_.Put(codes.litLenCodes[t.value], codes.litLenLengths[t.value]);
        continue;
      }
      const int lengthIndex = kLengthSymbolIndex[t.value];
      const int lengthSymbol = kFirstLengthSymbol + lengthIndex;
      writer_.Put(codes.litLenCodes[lengthSymbol], codes.litLenLengths[lengthSymbol]);
      writer_.Put(uint32_t(t.value - kLengthBase[lengthIndex]), kLengthExtra[lengthIndex]);
      const int distSymbol = DistanceSymbol(t.distance);
      writer_.Put(codes.distCodes[distSymbol], codes.distLengths[distSymbol]);
      writer_.Put(uint32_t(t.distance - kDistBase[distSymbol]), kDistExtra[distSymbol]);
    }
    writer_.Put(codes.litLenCodes[kEndOfBlock], codes.litLenLengths[kEndOfBlock]);
  }

  void WriteStored(size_t begin, size_t end, bool last) {
    size_t pos = begin;
    // The loop body runs at least once, so an empty range still produces a block header with
    // length 0.
    do {
      const size_t chunk = end - pos < kMaxStoredBlock ? end - pos : kMaxStoredBlock;
      // When the data needs several chunks, only the last one may carry the final bit. A decoder
      // would stop at the first block that has it.
      const bool final = last && pos + chunk == end;
      writer_.Put(final ? 1 : 0, 1);
      writer_.Put(kStoredBlock, 2);
      writer_.AlignToByte();
      writer_.Put(uint32_t(chunk), 16);
      writer_.Put(uint32_t(chunk) ^ 0xFFFFu, 16);
      // After AlignToByte and two 16-bit fields the writer has no pending bits, so the bytes can
      // be appended behind its back in one piece.
      std::vector<uint8_t>& bytes = writer_.Bytes();
      bytes.insert(bytes.end(), data_ + pos, data_ + pos + chunk);
      pos += chunk;
    } while (pos < end);
  }

  const uint8_t* data_;
  size_t size_;
  BitWriter writer_;
  std::vector<size_t> head_;
  std::vector<uint16_t> previous_;
  std::vector<Token> tokens_;
};

// ---------------------------------------------------------------------------
// Scanline filters

enum FilterType { kFilterNone = 0, kFilterSub = 1, kFilterUp = 2, kFilterAverage = 3, kFilterPaeth = 4 };
constexpr int kFilterTypeCount = 5;

// Picks whichever neighbour lies closest to a + b - c, with ties going to a, then b. For a = 10, b
// = 20, c = 15 the estimate is 15 and c is chosen. The order of the comparisons is part of the PNG
// format: encoder and decoder must break ties alike.
inline uint8_t Paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int(a) + int(b) - int(c);
  const int pa = p > a ? p - a : a - p;
  const int pb = p > b ? p - b : b - p;
  const int pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// The predictor of byte i of a row from its left neighbour `a`, the byte
// above `b` and the one above-left `c`.
inline uint8_t Predict(int filter, uint8_t a, uint8_t b, uint8_t c) {
  switch (filter) {
    case kFilterSub: return a;
    case kFilterUp: return b;
    case kFilterAverage: return uint8_t((int(a) + int(b)) / 2);
    case kFilterPaeth: return Paeth(a, b, c);
    default: return 0;
  }
}

// Reverses the filter of one row in place; `previous` is the row above
// (all zero for the first row).
void UnfilterRow(int filter, uint8_t* row, const uint8_t* previous, size_t rowBytes, size_t pixelBytes) {
  switch (filter) {
    case kFilterNone: return;
    case kFilterSub:
      // Works from left to right in place, so row[i - pixelBytes] has already been restored when
      // it is read. The first pixel has no left neighbour, which counts as 0, and therefore stays
      // unchanged.
      for (size_t i = pixelBytes; i < rowBytes; ++i) row[i] = uint8_t(row[i] + row[i - pixelBytes]);
      return;
    case kFilterUp:
      for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t(row[i] + previous[i]);
      return;
    default:
      // Average and Paeth share this loop. The restored left byte comes from row itself, and
      // previous must be the row above after its own filter was undone. The sum is cut back to
      // eight bits, which undoes the wrap-around of the encoder's subtraction.
      for (size_t i = 0; i < rowBytes; ++i) {
        const uint8_t a = i >= pixelBytes ? row[i - pixelBytes] : 0;
        const uint8_t c = i >= pixelBytes ? previous[i - pixelBytes] : 0;
        row[i] = uint8_t(row[i] + Predict(filter, a, previous[i], c));
      }
  }
}

// Filters one row with the given filter into `out` (rowBytes bytes) and
// returns the sum of the filtered bytes taken as signed values: the usual
// measure of how well the row will compress. One loop per filter keeps the
// predictor choice out of the per-byte work.
inline uint32_t SignedMagnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

template <typename Predictor>
uint64_t FilterRowWith(Predictor predict, const uint8_t* row, const uint8_t* previous, size_t rowBytes,
                       size_t pixelBytes, uint8_t* out) {
  uint64_t sum = 0;
  // The first pixel is handled apart because its left and upper-left neighbours count as 0. That
  // leaves the main loop without a test per byte.
  const size_t lead = pixelBytes < rowBytes ? pixelBytes : rowBytes;
  for (size_t i = 0; i < lead; ++i) {
    out[i] = uint8_t(row[i] - predict(0, previous[i], 0));
    sum += SignedMagnitude(out[i]);
  }
  for (size_t i = lead; i < rowBytes; ++i) {
    out[i] = uint8_t(row[i] - predict(row[i - pixelBytes], previous[i], previous[i - pixelBytes]));
    sum += SignedMagnitude(out[i]);
  }
  return sum;
}

uint64_t FilterRow(int filter, const uint8_t* row, const uint8_t* previous, size_t rowBytes, size_t pixelBytes,
                   uint8_t* out) {
  switch (filter) {
    case kFilterSub:
      return FilterRowWith([](uint8_t a, uint8_t, uint8_t) { return a; }, row, previous, rowBytes, pixelBytes, out);
    case kFilterUp:
      return FilterRowWith([](uint8_t, uint8_t b, uint8_t) { return b; }, row, previous, rowBytes, pixelBytes, out);
    case kFilterAverage:
      return FilterRowWith([](uint8_t a, uint8_t b, uint8_t) { return uint8_t((int(a) + int(b)) / 2); }, row,
                           previous, rowBytes, pixelBytes, out);
    case kFilterPaeth:
      return FilterRowWith(Paeth, row, previous, rowBytes, pixelBytes, out);
    default:
      return FilterRowWith([](uint8_t, uint8_t, uint8_t) { return uint8_t(0); }, row, previous, rowBytes,
                           pixelBytes, out);
  }
}

// ---------------------------------------------------------------------------
// Pixel conversion

enum ColourType { kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6 };

constexpr uint8_t kOpaque = 255;
constexpr int kMaxPaletteEntries = 256;
constexpr int kBitsPerByte = 8;

struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  int bitDepth = 0;
  int colourType = 0;
  int channels = 0;
};

// Entries are stored in the channel order of the output, so ConvertRow can copy one as it stands.
// Only the first count entries are valid, and a count of 0 means that no PLTE chunk was seen.
struct Palette {
  int count = 0;
  std::array<std::array<uint8_t, 4>, kMaxPaletteEntries> bgra{};  // alpha 255 unless tRNS says otherwise
};

// The transparent colour of a greyscale or RGB image (tRNS), in sample units.
struct ColourKey {
  bool present = false;
  std::array<uint32_t, 3> sample{};  // grey, or red green blue
};

// Sample `index` of a row of `bitDepth`-bit samples.
inline uint32_t PackedSample(const uint8_t* row, size_t index, int bitDepth) {
  if (bitDepth == kBitsPerByte) return row[index];
  const size_t bit = index * size_t(bitDepth);
  // Samples are packed from the high bits down. With 2-bit samples, index 5 starts at bit 10: byte
  // 1, bit offset 2, so the shift is 8 - 2 - 2 = 4 and bits 5 and 4 are taken.
  const int shift = kBitsPerByte - bitDepth - int(bit % kBitsPerByte);
  return (row[bit / kBitsPerByte] >> shift) & ((1u << bitDepth) - 1);
}

// Converts one unfiltered row into BGRA; false for a palette index without entry.
bool ConvertRow(const PngHeader& h, const Palette& palette, const ColourKey& key, const uint8_t* row, uint8_t* out) {
  const uint32_t width = h.width;
  // The factor is 255, 85, 17 or 1 for depths of 1, 2, 4 and 8 bits, so the largest sample becomes
  // exactly 255. ParseHeader must have checked the depth first, as a depth of 0 would divide by
  // zero.
  const uint32_t greyScale = 255 / ((1u << h.bitDepth) - 1);  // 1, 2, 4 or 8 bits to 0..255
  for (uint32_t x = 0; x < width; ++x, out += kBytesPerPixel) {
    switch (h.colourType) {
      case kGrey: {
        const uint32_t sample = PackedSample(row, x, h.bitDepth);
        const uint8_t grey = uint8_t(sample * greyScale);
        out[kBlue] = out[kGreen] = out[kRed] = grey;
        // The key is compared with the sample as stored in the file, before scaling. For 2-bit
        // grey a key of 3 matches sample 3, whose scaled value is 255.
        out[kFourth] = key.present && sample == key.sample[0] ? 0 : kOpaque;
        break;
      }
      case kGreyAlpha: {
        const uint8_t* p = row + size_t(x) * 2;
        out[kBlue] = out[kGreen] = out[kRed] = p[0];
        out[kFourth] = p[1];
        break;
      }
      case kRgb: {
        const uint8_t* p = row + size_t(x) * 3;
        out[kRed] = p[0];
        out[kGreen] = p[1];
        out[kBlue] = p[2];
        const bool keyed = key.present && p[0] == key.sample[0] && p[1] == key.sample[1] && p[2] == key.sample[2];
        out[kFourth] = keyed ? 0 : kOpaque;
        break;
      }
      case kRgba: {
        const uint8_t* p = row + size_t(x) * 4;
        out[kRed] = p[0];
        out[kGreen] = p[1];
        out[kBlue] = p[2];
        out[kFourth] = p[3];
        break;
      }
      default: {  // palette
        const uint32_t index = PackedSample(row, x, h.bitDepth);
        // An index can exceed the palette because PLTE may have fewer entries than the bit depth
        // allows: 4-bit samples reach 15 even with ten entries. The whole decode fails in that
        // case.
        if (index >= uint32_t(palette.count)) return false;
        std::memcpy(out, palette.bgra[index].data(), kBytesPerPixel);
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Chunk reading

constexpr std::array<uint8_t, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr size_t kChunkOverhead = 12;  // length, type, CRC
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFFu;
constexpr uint32_t kIhdrLength = 13;
constexpr uint32_t kAncillaryBit = 0x20;  // lower-case first letter of a chunk type

// The parameter type accepts arrays of five characters, that is, names of four letters and the
// closing zero, so a tag of another length does not compile. The result has the same layout as
// ReadBigEndian32 of the type bytes.
constexpr uint32_t ChunkTag(const char (&name)[5]) {
  return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
         (uint32_t(uint8_t(name[2])) << 8) | uint32_t(uint8_t(name[3]));
}
constexpr uint32_t kIhdr = ChunkTag("IHDR");
constexpr uint32_t kPlte = ChunkTag("PLTE");
constexpr uint32_t kIdat = ChunkTag("IDAT");
constexpr uint32_t kIend = ChunkTag("IEND");
constexpr uint32_t kTrns = ChunkTag("tRNS");

std::string ChunkName(uint32_t tag) {
  std::string name(4, ' ');
  for (int i = 0; i < 4; ++i) name[size_t(i)] = char((tag >> (24 - 8 * i)) & 0xFF);
  return name;
}

inline bool IsChunkLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool Fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

// Channels of a colour type, 0 for an unknown one.
int ChannelsOf(int colourType) {
  switch (colourType) {
    case kGrey: return 1;
    case kRgb: return 3;
    case kPalette: return 1;
    case kGreyAlpha: return 2;
    case kRgba: return 4;
    default: return 0;
  }
}

// Expects 13 readable bytes, which ReadChunks has checked. The later steps depend on what is
// ensured here: nonzero sides within kMaxFrameSide, a known channel count, a depth of 1, 2, 4 or
// 8, and no interlacing. h may be partly filled when it fails.
bool ParseHeader(const uint8_t* d, PngHeader& h, std::string& error) {
  h.width = ReadBigEndian32(d);
  h.height = ReadBigEndian32(d + 4);
  h.bitDepth = d[8];
  h.colourType = d[9];
  const int compression = d[10];
  const int filterMethod = d[11];
  const int interlace = d[12];
  if (h.width == 0 || h.height == 0 || h.width > kMaxChunkLength || h.height > kMaxChunkLength)
    return Fail(error, "bad image size " + std::to_string(h.width) + " x " + std::to_string(h.height));
  // Every image becomes a frame, and frames are bounded; the bound also keeps
  // a forged header from asking for more memory than any frame could use.
  if (h.width > uint32_t(kMaxFrameSide) || h.height > uint32_t(kMaxFrameSide))
    return Fail(error, "image of " + std::to_string(h.width) + " x " + std::to_string(h.height) +
                           " is larger than the largest frame (" + std::to_string(kMaxFrameSide) + " x " +
                           std::to_string(kMaxFrameSide) + ")");
  h.channels = ChannelsOf(h.colourType);
  if (h.channels == 0) return Fail(error, "unknown PNG colour type " + std::to_string(h.colourType));
  if (h.bitDepth == 16) return Fail(error, "16-bit PNG is not supported");
  const bool lowDepthAllowed = h.colourType == kGrey || h.colourType == kPalette;
  const bool depthOk = h.bitDepth == 8 || (lowDepthAllowed && (h.bitDepth == 1 || h.bitDepth == 2 || h.bitDepth == 4));
  if (!depthOk)
    return Fail(error, "bad bit depth " + std::to_string(h.bitDepth) + " for PNG colour type " +
                           std::to_string(h.colourType));
  if (compression != 0) return Fail(error, "unknown PNG compression method " + std::to_string(compression));
  if (filterMethod != 0) return Fail(error, "unknown PNG filter method " + std::to_string(filterMethod));
  if (interlace == 1) return Fail(error, "interlaced PNG is not supported");
  if (interlace != 0) return Fail(error, "unknown PNG interlace method " + std::to_string(interlace));
  return true;
}

struct ParsedPng {
  PngHeader header;
  Palette palette;
  ColourKey key;
  std::vector<uint8_t> compressed;
};

// Walks the chunks up to IEND, checking each CRC and the order rules that
// matter for decoding, and gathers the header, palette, transparency and the
// concatenated image data.
bool ReadChunks(const std::vector<uint8_t>& file, ParsedPng& png, std::string& error) {
  if (file.size() < kSignature.size()) {
    // The file is shorter than the signature, so it is compared as far as it goes. A matching
    // start is reported as a truncated PNG; an empty file matches trivially and is excluded by the
    // second test below.
    const bool signaturePrefix = std::equal(file.begin(), file.end(), kSignature.begin());
    return Fail(error, signaturePrefix && !file.empty() ? "truncated PNG data" : "not a PNG file");
  }
  if (!std::equal(kSignature.begin(), kSignature.end(), file.begin())) return Fail(error, "not a PNG file");
  size_t pos = kSignature.size();
  bool haveHeader = false;
  bool haveTrns = false;
  std::vector<uint8_t> trns;
  enum { kNoData, kInData, kAfterData } dataState = kNoData;
  for (;;) {
    if (file.size() - pos < kChunkOverhead) return Fail(error, "truncated PNG data");
    const uint32_t length = ReadBigEndian32(&file[pos]);
    const uint8_t* typeBytes = &file[pos + 4];
    if (!IsChunkLetter(typeBytes[0]) || !IsChunkLetter(typeBytes[1]) || !IsChunkLetter(typeBytes[2]) ||
        !IsChunkLetter(typeBytes[3]))
      return Fail(error, "bad PNG chunk type");
    const uint32_t tag = ReadBigEndian32(typeBytes);
    const std::string name = ChunkName(tag);
    if (length > kMaxChunkLength) return Fail(error, "bad length of chunk " + name);
    // The remaining size is compared by subtraction, after the check above has made sure that it
    // holds the chunk overhead. This has to come before the CRC check, which reads length bytes of
    // data and the four bytes behind them.
    if (file.size() - pos - kChunkOverhead < length) return Fail(error, "truncated PNG data");
    const uint8_t* data = typeBytes + 4;
    if (ReadBigEndian32(data + length) != Crc32(typeBytes, size_t(length) + 4)) return Fail(error, "bad CRC in chunk " + name);
    pos += kChunkOverhead + length;

    if (!haveHeader) {
      if (tag != kIhdr) return Fail(error, "first PNG chunk is not IHDR");
      if (length != kIhdrLength) return Fail(error, "bad length of chunk IHDR");
      if (!ParseHeader(data, png.header, error)) return false;
      haveHeader = true;
      continue;
    }
    // The state leaves kInData at the first chunk of another kind and does not return to it. A
    // later IDAT is thereby recognised as out of place, and PLTE and tRNS are refused from the
    // first IDAT on.
    if (dataState == kInData && tag != kIdat) dataState = kAfterData;
    if (tag == kIend) break;
    if (tag == kIhdr) return Fail(error, "more than one IHDR chunk");
    if (tag == kIdat) {
      if (dataState == kAfterData) return Fail(error, "IDAT chunks are not consecutive");
      dataState = kInData;
      png.compressed.insert(png.compressed.end(), data, data + length);
    } else if (tag == kPlte) {
      if (dataState != kNoData) return Fail(error, "PLTE chunk after image data");
      if (png.palette.count != 0) return Fail(error, "more than one PLTE chunk");
      if (length == 0 || length % 3 != 0 || length / 3 > uint32_t(kMaxPaletteEntries))
        return Fail(error, "bad length of chunk PLTE");
      if (png.header.colourType == kGrey || png.header.colourType == kGreyAlpha)
        return Fail(error, "PLTE chunk in a greyscale PNG");
      png.palette.count = int(length / 3);
      for (int i = 0; i < png.palette.count; ++i) {
        auto& entry = png.palette.bgra[size_t(i)];
        entry[kRed] = data[3 * i];
        entry[kGreen] = data[3 * i + 1];
        entry[kBlue] = data[3 * i + 2];
        entry[kFourth] = kOpaque;
      }
    } else if (tag == kTrns) {
      if (dataState != kNoData) return Fail(error, "tRNS chunk after image data");
      if (haveTrns) return Fail(error, "more than one tRNS chunk");
      haveTrns = true;
      // The bytes are only kept for now. What they mean depends on the colour type, and their
      // allowed number on the palette size, so they are interpreted after the walk.
      trns.assign(data, data + length);
    } else if (!(typeBytes[0] & kAncillaryBit)) {
      return Fail(error, "unknown critical chunk " + name);
    }
  }
  if (dataState == kNoData) return Fail(error, "no image data (IDAT chunk) in PNG");

  const PngHeader& h = png.header;
  if (h.colourType == kPalette && png.palette.count == 0) return Fail(error, "missing PLTE chunk");
  if (h.colourType == kPalette && h.bitDepth < kBitsPerByte && png.palette.count > (1 << h.bitDepth))
    return Fail(error, "bad length of chunk PLTE");
  if (haveTrns) {
    const uint32_t sampleMax = (1u << h.bitDepth) - 1;
    switch (h.colourType) {
      case kPalette:
        if (trns.size() > size_t(png.palette.count)) return Fail(error, "bad length of chunk tRNS");
        // tRNS may be shorter than the palette. The entries it does not reach keep the alpha of
        // 255 they were given when PLTE was read.
        for (size_t i = 0; i < trns.size(); ++i) png.palette.bgra[i][kFourth] = trns[i];
        break;
      case kGrey:
        if (trns.size() != 2) return Fail(error, "bad length of chunk tRNS");
        png.key.sample[0] = ReadBigEndian16(trns.data());
        // A key beyond the sample range matches no pixel.
        png.key.present = png.key.sample[0] <= sampleMax;
        break;
      case kRgb:
        if (trns.size() != 6) return Fail(error, "bad length of chunk tRNS");
        for (int c = 0; c < 3; ++c) png.key.sample[size_t(c)] = ReadBigEndian16(trns.data() + 2 * c);
        png.key.present = png.key.sample[0] <= sampleMax && png.key.sample[1] <= sampleMax &&
                          png.key.sample[2] <= sampleMax;
        break;
      default: return Fail(error, "tRNS chunk in a PNG with an alpha channel");
    }
  }
  return true;
}

// Undoes the compression, the filters and the colour format, and builds the result in a local
// buffer. image is changed only at the very end, so a failed decode leaves the caller's image as
// it was.
bool DecodeParsed(const ParsedPng& png, Image& image, std::string& error) {
  const PngHeader& h = png.header;
  const uint64_t bitsPerPixel = uint64_t(h.channels) * uint64_t(h.bitDepth);
  // Rounds up to whole bytes, since each row starts on a byte boundary. Five samples of 2 bits are
  // 10 bits and take (10 + 7) / 8 = 2 bytes.
  const uint64_t rowBytes64 = (uint64_t(h.width) * bitsPerPixel + kBitsPerByte - 1) / kBitsPerByte;
  const uint64_t sizeMax = std::numeric_limits<size_t>::max();
  const uint64_t pixelCount = uint64_t(h.width) * uint64_t(h.height);  // < 2^62
  // The limits are tested by dividing the maximum, so no product can overflow during the test
  // itself. This matters where size_t has 32 bits. The multiplications further down rely on these
  // checks.
  const bool fits = h.width <= uint32_t(std::numeric_limits<int32_t>::max()) &&
                    h.height <= uint32_t(std::numeric_limits<int32_t>::max()) &&
                    rowBytes64 + 1 <= sizeMax / h.height && pixelCount <= sizeMax / kBytesPerPixel &&
                    pixelCount * kBytesPerPixel <= uint64_t(image.pixels.max_size());
  if (!fits)
    return Fail(error, "image of " + std::to_string(h.width) + " x " + std::to_string(h.height) + " is too large");
  const size_t rowBytes = size_t(rowBytes64);
  const size_t stride = rowBytes + 1;  // filter byte, then the row
  // The filters work on bytes, not on pixels. For samples smaller than a byte the left neighbour
  // is simply the byte before, hence the minimum of 1.
  const size_t pixelBytes = size_t(bitsPerPixel >= kBitsPerByte ? bitsPerPixel / kBitsPerByte : 1);

  std::vector<uint8_t> raw;
  // Success means that raw holds exactly stride * height bytes. The row loop depends on this and
  // does no bounds checks of its own.
  if (!Inflate(png.compressed.data(), png.compressed.size(), stride * h.height, raw, error)) return false;

  std::vector<uint8_t> pixels(size_t(pixelCount) * kBytesPerPixel);
  const std::vector<uint8_t> zeroRow(rowBytes, 0);
  const uint8_t* previous = zeroRow.data();
  const size_t outRowBytes = size_t(h.width) * kBytesPerPixel;
  for (uint32_t y = 0; y < h.height; ++y) {
    uint8_t* line = raw.data() + size_t(y) * stride;
    const int filter = line[0];
    if (filter >= kFilterTypeCount)
      return Fail(error, "bad filter type " + std::to_string(filter) + " in row " + std::to_string(y));
    UnfilterRow(filter, line + 1, previous, rowBytes, pixelBytes);
    uint8_t* out = pixels.data() + size_t(h.height - 1 - y) * outRowBytes;  // bottom-up
    if (!ConvertRow(h, png.palette, png.key, line + 1, out)) return Fail(error, "palette index out of range");
    // The next row needs this one unfiltered but not yet converted. UnfilterRow worked in place,
    // so the row inside raw serves for that, and raw is not resized while the pointer is in use.
    previous = line + 1;
  }
  image.width = int32_t(h.width);
  image.height = int32_t(h.height);
  image.pixels.swap(pixels);
  return true;
}

// ---------------------------------------------------------------------------
// Chunk writing

constexpr uint8_t kWriteBitDepth = 8;
constexpr size_t kIdatChunkBytes = 1u << 18;  // split the image data into 256 KiB chunks

void AppendChunk(std::vector<uint8_t>& out, uint32_t tag, const uint8_t* data, size_t length) {
  AppendBigEndian32(out, uint32_t(length));
  const size_t typeAt = out.size();
  AppendBigEndian32(out, tag);
  out.insert(out.end(), data, data + length);
  // The CRC covers the type and the data but not the length field, so it starts at typeAt. The
  // offset is kept rather than a pointer because the insert may move the buffer.
  AppendBigEndian32(out, Crc32(out.data() + typeAt, length + 4));
}

// Filtered RGBA scanlines, top row first, each filtered the way that gives the
// smallest sum of absolute filtered values.
std::vector<uint8_t> FilteredScanlines(const Image& image) {
  const size_t width = size_t(image.width);
  const size_t height = size_t(image.height);
  const size_t rowBytes = width * kBytesPerPixel;
  std::vector<uint8_t> out((rowBytes + 1) * height);
  std::vector<uint8_t> current(rowBytes);
  std::vector<uint8_t> previous(rowBytes, 0);
  std::vector<uint8_t> trial(rowBytes);
  std::vector<uint8_t> best(rowBytes);
  for (size_t y = 0; y < height; ++y) {
    const uint8_t* source = image.pixels.data() + (height - 1 - y) * rowBytes;  // bottom-up
    for (size_t x = 0; x < width; ++x) {
      const uint8_t* s = source + x * kBytesPerPixel;
      uint8_t* d = current.data() + x * kBytesPerPixel;
      d[0] = s[kRed];
      d[1] = s[kGreen];
      d[2] = s[kBlue];
      d[3] = s[kFourth];
    }
    uint64_t bestSum = std::numeric_limits<uint64_t>::max();
    int bestFilter = kFilterNone;
    for (int filter = kFilterNone; filter < kFilterTypeCount; ++filter) {
      const uint64_t sum = FilterRow(filter, current.data(), previous.data(), rowBytes, kBytesPerPixel, trial.data());
      // Strictly smaller, so the lower filter number wins a tie. The first trial is below the
      // starting maximum and so fills best. Swapping the buffers saves a copy; the old best is
      // simply overwritten by the next trial.
      if (sum < bestSum) {
        bestSum = sum;
        bestFilter = filter;
        best.swap(trial);
      }
    }
    uint8_t* line = out.data() + y * (rowBytes + 1);
    line[0] = uint8_t(bestFilter);
    std::memcpy(line + 1, best.data(), rowBytes);
    // The row above must be the unfiltered one, because that is what the decoder has at this
    // point. current is refilled completely in the next round, so its old contents do not matter.
    previous.swap(current);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Files

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return Fail(error, "cannot open the file: " + std::generic_category().message(errno));
  constexpr size_t kReadBlock = 1u << 16;
  bytes.clear();
  bool ok = true;
  for (;;) {
    const size_t at = bytes.size();
    bytes.resize(at + kReadBlock);
    const size_t got = std::fread(bytes.data() + at, 1, kReadBlock, f);
    bytes.resize(at + got);
    // A short read means either the end of the file or an error, and ferror tells them apart. A
    // file whose size is a multiple of the block takes one more read, which returns 0.
    if (got < kReadBlock) {
      ok = !std::ferror(f);
      break;
    }
  }
  std::fclose(f);
  if (!ok) return Fail(error, "cannot read the file");
  return true;
}

// A name beside `path` that no other writer picks: the target name plus a
// random and a per-process counter suffix.
std::string TemporaryNameBeside(const std::string& path) {
  static std::atomic<uint32_t> counter{0};
  uint64_t seed = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  try {
    std::random_device device;
    seed ^= (uint64_t(device()) << 32) | device();
  } catch (...) {
    // No entropy source: the clock and the counter still tell writers apart.
  }
  // The suffix takes at most 32 characters: 16 hexadecimal digits, up to 10 digits of counter, two
  // dots and the ending. The counter keeps names apart even when two calls in one process get the
  // same seed.
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%08x%08x.%u.tmp", unsigned(seed >> 32), unsigned(seed & 0xFFFFFFFFu),
                unsigned(counter.fetch_add(1)));
  return path + suffix;
}

// Writes a temporary file first and renames it over the target, so a failed write leaves an
// existing target alone. The temporary lies in the same folder because a rename does not work
// across file systems. It is removed on the failures handled below.
bool WriteBytesAtomically(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
  const std::string temporary = TemporaryNameBeside(path);
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return Fail(error, "cannot create the file: " + std::generic_category().message(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose writes out what is still buffered, so a full disk may show up only here. It is called
  // even when fwrite failed, since the file has to be closed before it is removed.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    std::remove(temporary.c_str());
    return Fail(error, "cannot write the file (disk full?)");
  }
  // std::filesystem::rename replaces an existing target on both targets
  // (std::rename fails on Windows when the target exists).
  std::error_code ec;
  std::filesystem::rename(std::filesystem::path(temporary), std::filesystem::path(path), ec);
  if (ec) {
    std::remove(temporary.c_str());
    return Fail(error, "cannot replace the file: " + ec.message());
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public entry points

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  // Inverting on the way in and on the way out lets calls be chained: passing the result of one
  // part as crc for the next gives the same value as one call over both parts. Empty input returns
  // crc unchanged.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  return ~crc;
}

uint32_t Adler32(const uint8_t* data, size_t size, uint32_t adler) {
  uint32_t a = adler & 0xFFFFu;
  uint32_t b = adler >> 16;
  // a and b are the low and high halves of the running value and are reduced once per block
  // instead of once per byte. From a = 1 and b = 0, the single byte 97 gives a = 98 and b = 98,
  // thus 0x00620062.
  while (size > 0) {
    const size_t n = size < kAdlerBlock ? size : kAdlerBlock;
    for (size_t i = 0; i < n; ++i) {
      a += data[i];
      b += a;
    }
    a %= kAdlerModulus;
    b %= kAdlerModulus;
    data += n;
    size -= n;
  }
  return (b << 16) | a;
}

std::vector<uint8_t> ZlibCompress(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size / 2 + 64);
  out.push_back(kZlibCmf);
  out.push_back(kZlibFlg);
  // Run pads the last byte before it returns, so the checksum appended next starts on a byte
  // boundary. The checksum is taken over the uncompressed input.
  Deflater(data, size, out).Run();
  AppendBigEndian32(out, Adler32(data, size));
  return out;
}

bool ZlibDecompress(const uint8_t* data, size_t size, size_t expectedSize, std::vector<uint8_t>& out,
                    std::string& error) {
  try {
    return Inflate(data, size, expectedSize, out, error);
  } catch (const std::bad_alloc&) {
    out.clear();
    return Fail(error, "out of memory");
  }
}

// Memory running out is turned into an ordinary error here, so callers have one way of failing to
// handle. Both steps leave image alone until everything has succeeded.
bool DecodePng(const std::vector<uint8_t>& file, Image& image, std::string& error) {
  try {
    ParsedPng png;
    if (!ReadChunks(file, png, error)) return false;
    return DecodeParsed(png, image, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory");
  }
}

std::vector<uint8_t> EncodePng(const Image& image) {
  // An empty vector is the only sign of failure and covers bad dimensions, a pixel buffer of the
  // wrong size and lack of memory. WritePng checks the first two beforehand so that it can name
  // the cause.
  if (image.width <= 0 || image.height <= 0) return {};
  const uint64_t expected = uint64_t(image.width) * uint64_t(image.height) * kBytesPerPixel;
  if (expected != image.pixels.size()) return {};
  try {
    const std::vector<uint8_t> scanlines = FilteredScanlines(image);
    const std::vector<uint8_t> compressed = ZlibCompress(scanlines.data(), scanlines.size());

    std::vector<uint8_t> out(kSignature.begin(), kSignature.end());
    // The 64 spare bytes cover the signature (8), the IHDR chunk (25), the overhead of a last,
    // partly filled IDAT chunk (12) and IEND (12), together 57.
    out.reserve(compressed.size() + compressed.size() / kIdatChunkBytes * kChunkOverhead + 64);
    std::array<uint8_t, kIhdrLength> header{};
    for (int i = 0; i < 4; ++i) {
      header[size_t(i)] = uint8_t(uint32_t(image.width) >> (24 - 8 * i));
      header[size_t(4 + i)] = uint8_t(uint32_t(image.height) >> (24 - 8 * i));
    }
    header[8] = kWriteBitDepth;
    header[9] = kRgba;  // compression, filter method and interlace stay 0
    AppendChunk(out, kIhdr, header.data(), header.size());
    for (size_t at = 0; at < compressed.size(); at += kIdatChunkBytes) {
      const size_t n = compressed.size() - at < kIdatChunkBytes ? compressed.size() - at : kIdatChunkBytes;
      AppendChunk(out, kIdat, compressed.data() + at, n);
    }
    AppendChunk(out, kIend, nullptr, 0);
    return out;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

bool ReadPng(const std::string& path, Image& image, std::string& error) {
  std::vector<uint8_t> bytes;
  try {
    if (!ReadWholeFile(path, bytes, error)) return false;
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory");
  }
  return DecodePng(bytes, image, error);
}

bool WritePng(const std::string& path, const Image& image, std::string& error) {
  if (image.width <= 0 || image.height <= 0) return Fail(error, "cannot write an empty image");
  if (uint64_t(image.width) * uint64_t(image.height) * kBytesPerPixel != image.pixels.size())
    return Fail(error, "image pixels do not match its width and height");
  const std::vector<uint8_t> bytes = EncodePng(image);
  // Dimensions and buffer size were checked above, so an empty result can only mean that memory
  // ran out.
  if (bytes.empty()) return Fail(error, "out of memory");
  try {
    return WriteBytesAtomically(path, bytes, error);
  } catch (const std::exception& e) {
    return Fail(error, std::string("cannot write the file: ") + e.what());
  }
}

}  // namespace cv
