// Packing of coefficient blocks, portably and with SSSE3: a byte shuffle
// gathers the nonzero values of a row of eight coefficients (and spreads them
// back), chosen from a table by the row's mask.

#include "platform/imaging/codecs/jpeg/BlockPacking.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
// Lets single functions use SSSE3 while the rest of the file is built for the baseline CPU. Such a
// function may run only after HasSsse3() has returned true, since the instructions fault on older
// processors.
#define GLYPHMINT_SSSE3 __attribute__((target("ssse3")))
#endif

namespace glyphmint::codecs {
namespace {

// These two bytes cannot open a packed block: 0xFF says all eight rows have values, so the next
// byte would be the first row's mask, and a mask is stored only when it is not zero.
constexpr std::uint8_t kRawRows = 0xFF, kRawMark = 0x00;

std::size_t PackRaw(const JCOEF* c, std::uint8_t* out) {
  out[0] = kRawRows;
  out[1] = kRawMark;
  std::memcpy(out + 2, c, sizeof(JBLOCK));
  return kMaxPackedBlock;
}

// The second byte is read only once the first matches, so a block of zeros, a single 0 byte, is
// not read past its end.
bool IsRaw(const std::uint8_t* in) { return in[0] == kRawRows && in[1] == kRawMark; }

void PutWide(std::uint8_t* at, int value) {
  at[0] = std::uint8_t(value);
  at[1] = std::uint8_t(unsigned(value) >> 8);
}

// The low byte comes first, whatever the machine's byte order, and the cast through 16 bits
// restores the sign: D4 FE gives 0xFED4, which is -300.
JCOEF GetWide(const std::uint8_t* at) { return JCOEF(std::int16_t(at[0] | at[1] << 8)); }

// Layout: a byte of row flags, a mask for each nonzero row, a byte for each nonzero coefficient,
// then two bytes for each wide one. A block with only c[0] = 5 and c[1] = 300 becomes 01, 03, 05,
// kWideValue, 2C 01: six bytes.
std::size_t PackBlockPortably(const JCOEF* c, std::uint8_t* out) {
  std::uint8_t masks[8], values[DCTSIZE2];
  JCOEF wide[DCTSIZE2];
  unsigned rows = 0, maskCount = 0, valueCount = 0, wideCount = 0;
  for (int i = 0; i < 8; ++i) {
    unsigned mask = 0;
    for (int j = 0; j < 8; ++j) {
      const int v = c[8 * i + j];
      if (v == 0) continue;
      mask |= 1u << j;
      // -128 counts as wide although it fits a byte: kWideValue has to be a byte that no narrow
      // value produces, and this range leaves just that one free.
      if (v >= -127 && v <= 127) {
        values[valueCount++] = std::uint8_t(v);
      } else {
        values[valueCount++] = kWideValue;
        wide[wideCount++] = JCOEF(v);
      }
    }
    if (mask) {
      rows |= 1u << i;
      masks[maskCount++] = std::uint8_t(mask);
    }
  }
  const std::size_t size = 1 + maskCount + valueCount + 2 * wideCount;
  // Many wide values can make packing longer than copying: 64 of them need 1 + 8 + 64 + 128 = 201
  // bytes, against 130 for the raw form.
  if (size > kMaxPackedBlock) return PackRaw(c, out);
  out[0] = std::uint8_t(rows);
  std::memcpy(out + 1, masks, maskCount);
  std::memcpy(out + 1 + maskCount, values, valueCount);
  std::uint8_t* w = out + 1 + maskCount + valueCount;
  for (unsigned k = 0; k < wideCount; ++k, w += 2) PutWide(w, wide[k]);
  return size;
}

const std::uint8_t* UnpackBlockPortably(const std::uint8_t* in, JCOEF* c) {
  if (IsRaw(in)) {
    std::memcpy(c, in + 2, sizeof(JBLOCK));
    return in + kMaxPackedBlock;
  }
  const unsigned rows = in[0];
  const std::uint8_t* masks = in + 1;
  unsigned maskCount = 0, valueCount = 0;
  // The wide values start after the last value byte, so the set bits of all the masks are counted
  // before any coefficient is written; m &= m - 1 clears the lowest set bit.
  for (int i = 0; i < 8; ++i)
    if (rows >> i & 1) {
      for (unsigned m = masks[maskCount]; m; m &= m - 1) ++valueCount;
      ++maskCount;
    }
  const std::uint8_t* v = masks + maskCount;
  const std::uint8_t* w = v + valueCount;
  unsigned k = 0;
  for (int i = 0; i < 8; ++i) {
    const unsigned mask = rows >> i & 1 ? masks[k++] : 0;
    for (int j = 0; j < 8; ++j) {
      JCOEF& out = c[8 * i + j];
      if (!(mask >> j & 1)) {
        out = 0;
      } else if (*v == kWideValue) {
        ++v;
        out = GetWide(w);
        w += 2;
      } else {
        out = JCOEF(std::int8_t(*v++));
      }
    }
  }
  // By now w has passed the last wide value, which is where the next block starts.
  return w;
}

#if defined(GLYPHMINT_SSSE3)

// For each mask of eight lanes: the lanes set, gathered to the front
// (`gather`); the rank of each lane set, or 0x80 for a zero (`spread`); and
// how many are set.
struct ShuffleTables {
  std::uint8_t gather[256][8];
  std::uint8_t spread[256][8];
  std::uint8_t count[256];
};

constexpr ShuffleTables MakeShuffleTables() {
  ShuffleTables t{};
  for (unsigned m = 0; m < 256; ++m) {
    unsigned n = 0;
    for (unsigned j = 0; j < 8; ++j) {
      // Must come before the store through n below: n never exceeds j, so a lane already gathered
      // is not overwritten by a later filler. For mask 0x05, gather starts 0, 2, 0x80, spread
      // starts 0, 0x80, 1, 0x80, and count is 2.
      t.gather[m][j] = 0x80;
      if (m >> j & 1) {
        t.spread[m][j] = std::uint8_t(n);
        t.gather[m][n++] = std::uint8_t(j);
      } else {
        t.spread[m][j] = 0x80;
      }
    }
    t.count[m] = std::uint8_t(n);
  }
  return t;
}

// With this alignment no 8-byte entry straddles a 64-byte cache line.
alignas(64) constexpr ShuffleTables kShuffle = MakeShuffleTables();

GLYPHMINT_SSSE3 inline __m128i Load8(const std::uint8_t* at) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
}

GLYPHMINT_SSSE3 inline bool IsZeroBlock(const JCOEF* c) {
  __m128i any = _mm_setzero_si128();
  for (int i = 0; i < DCTSIZE2; i += 8)
    any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
}

// Gives the same size and the same bytes within it as PackBlockPortably, so either unpacker can
// read the result. Unlike that one it also writes beyond the returned size, so blocks must be
// packed in ascending order.
GLYPHMINT_SSSE3 std::size_t PackBlockSsse3(const JCOEF* c, std::uint8_t* out) {
  // Blocks of zeros are common (smooth areas, colour, scans not yet read).
  if (IsZeroBlock(c)) {
    out[0] = 0;
    return 1;
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i high = _mm_set1_epi16(127), low = _mm_set1_epi16(-127);
  const __m128i escape = _mm_set1_epi8(char(kWideValue));
  std::uint8_t masks[9];
  alignas(16) std::uint8_t values[DCTSIZE2];
  unsigned rows = 0, maskCount = 0, valueCount = 0, wideCount = 0;
  std::uint64_t wideLanes = 0;
  // Each pass handles two rows, sixteen coefficients narrowed into one register: row 2p in the low
  // eight bytes, row 2p + 1 in the high eight.
  for (int p = 0; p < 4; ++p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 16 * p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 16 * p + 8));
    const __m128i wide =
        _mm_packs_epi16(_mm_or_si128(_mm_cmpgt_epi16(a, high), _mm_cmpgt_epi16(low, a)),
                        _mm_or_si128(_mm_cmpgt_epi16(b, high), _mm_cmpgt_epi16(low, b)));
    // Saturated to a byte, nonzero values stay nonzero; wide ones escaped.
    const __m128i bytes =
        _mm_or_si128(_mm_andnot_si128(wide, _mm_packs_epi16(a, b)), _mm_and_si128(wide, escape));
    const unsigned nonzero = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero))) & 0xFFFF;
    const unsigned wideMask = unsigned(_mm_movemask_epi8(wide));
    wideLanes |= std::uint64_t(wideMask) << (16 * p);
    wideCount += kShuffle.count[wideMask & 0xFF] + kShuffle.count[wideMask >> 8];
    const unsigned m0 = nonzero & 0xFF, m1 = nonzero >> 8;
    // Stores eight bytes but advances by the number gathered, so the next store overwrites the
    // filler. At most 56 values precede the last store, which therefore ends within the 64 of the
    // array.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(values + valueCount),
                     _mm_shuffle_epi8(bytes, Load8(kShuffle.gather[m0])));
    valueCount += kShuffle.count[m0];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(values + valueCount),
                     _mm_shuffle_epi8(_mm_srli_si128(bytes, 8), Load8(kShuffle.gather[m1])));
    valueCount += kShuffle.count[m1];
    // Written without a branch: an empty row's mask is stored too, but the count does not move and
    // the next mask replaces it.
    masks[maskCount] = std::uint8_t(m0);
    maskCount += m0 != 0;
    masks[maskCount] = std::uint8_t(m1);
    maskCount += m1 != 0;
    rows |= unsigned(m0 != 0) << (2 * p) | unsigned(m1 != 0) << (2 * p + 1);
  }
  const std::size_t size = 1 + maskCount + valueCount + 2 * wideCount;
  if (size > kMaxPackedBlock) return PackRaw(c, out);
  // Copies of fixed size (short variable ones cost more): what they write
  // past the block's end is the next block's room, or the row's slack.
  out[0] = std::uint8_t(rows);
  // The order of these copies matters, as each overwrites the excess of the one before: masks,
  // then values, then wide values. A block with a single narrow value takes 3 bytes yet writes 66,
  // so that much room is needed even after the row's last block.
  std::memcpy(out + 1, masks, 8);
  std::uint8_t* v = out + 1 + maskCount;
  for (int i = 0; i < DCTSIZE2; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + i),
                     _mm_load_si128(reinterpret_cast<const __m128i*>(values + i)));
  std::uint8_t* w = v + valueCount;
  // Takes the lowest set bit first, so wide values are stored in coefficient order, the order in
  // which both unpackers take them back.
  for (; wideLanes; wideLanes &= wideLanes - 1, w += 2) PutWide(w, c[__builtin_ctzll(wideLanes)]);
  return size;
}

// Reads eight bytes at v for each row, however few values remain, so up to eight bytes past the
// last value must be readable.
GLYPHMINT_SSSE3 const std::uint8_t* UnpackBlockSsse3(const std::uint8_t* in, JCOEF* c) {
  if (IsRaw(in)) {
    std::memcpy(c, in + 2, sizeof(JBLOCK));
    return in + kMaxPackedBlock;
  }
  const __m128i zero = _mm_setzero_si128();
  const unsigned rows = in[0];
  if (rows == 0) {
    for (int i = 0; i < DCTSIZE2; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), zero);
    return in + 1;
  }
  const __m128i escape = _mm_set1_epi8(char(kWideValue));
  const std::uint8_t* masks = in + 1;
  const std::uint8_t* v = masks + kShuffle.count[rows];
  unsigned k = 0;
  std::uint64_t escapes = 0;
  for (int i = 0; i < 8; ++i) {
    const unsigned present = rows >> i & 1;
    // For an absent row, masks[k] may already be a value byte; 0u - present is then 0 and clears
    // it, giving an empty mask.
    const unsigned mask = masks[k] & (0u - present);
    k += present;
    const __m128i e = _mm_shuffle_epi8(Load8(v), Load8(kShuffle.spread[mask]));
    v += kShuffle.count[mask];
    // Only the low eight lanes hold this row; the upper control bytes are zero and repeat the
    // first value, hence the & 0xFF.
    escapes |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(e, escape))) & 0xFF)
               << (8 * i);
    // Widens to 16 bits by pairing each byte with its sign, 0xFF if negative. Escaped lanes get a
    // placeholder here, replaced in the loop below.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 8 * i),
                     _mm_unpacklo_epi8(e, _mm_cmpgt_epi8(zero, e)));
  }
  // After eight rows v stands at the first wide value, and the loop leaves it at the next block.
  for (; escapes; escapes &= escapes - 1, v += 2) c[__builtin_ctzll(escapes)] = GetWide(v);
  return v;
}

bool HasSsse3() {
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported;
}

#endif

}  // namespace

std::size_t PackRowPortably(const JBLOCK* blocks, JDIMENSION count, std::uint8_t* out) {
  std::uint8_t* at = out;
  for (JDIMENSION b = 0; b < count; ++b) at += PackBlockPortably(blocks[b], at);
  return std::size_t(at - out);
}

void UnpackRowPortably(const std::uint8_t* in, std::size_t size, JBLOCK* blocks, JDIMENSION count) {
  // A packed block takes at least one byte, so size 0 is free to mean a row with nothing stored,
  // read as zeros.
  if (size == 0) {
    std::memset(blocks, 0, std::size_t(count) * sizeof(JBLOCK));
    return;
  }
  for (JDIMENSION b = 0; b < count; ++b) in = UnpackBlockPortably(in, blocks[b]);
}

std::size_t PackRow(const JBLOCK* blocks, JDIMENSION count, std::uint8_t* out) {
#if defined(GLYPHMINT_SSSE3)
  if (HasSsse3()) {
    std::uint8_t* at = out;
    for (JDIMENSION b = 0; b < count; ++b) at += PackBlockSsse3(blocks[b], at);
    return std::size_t(at - out);
  }
#endif
  return PackRowPortably(blocks, count, out);
}

// Block ends are found from the data and not from size, so `in` must hold count blocks as PackRow
// or PackRowPortably wrote them, plus the readable slack UnpackBlockSsse3 needs. Size 0 goes to
// the portable version, which clears the row without reading `in`.
void UnpackRow(const std::uint8_t* in, std::size_t size, JBLOCK* blocks, JDIMENSION count) {
#if defined(GLYPHMINT_SSSE3)
  if (HasSsse3() && size != 0) {
    for (JDIMENSION b = 0; b < count; ++b) in = UnpackBlockSsse3(in, blocks[b]);
    return;
  }
#endif
  UnpackRowPortably(in, size, blocks, count);
}

}  // namespace glyphmint::codecs
