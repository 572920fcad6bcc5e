// Packed rows of coefficient blocks. A packed block is a count byte, then one
// token per nonzero coefficient in storage order: the zeros skipped before it
// (6 bits) and how its value follows (2 bits: +1, -1, one signed byte, two
// bytes). A block that would pack larger than it is is kept whole behind the
// count byte kRawBlock. Rows never written read as zeros.
//
// libjpeg calls these methods from inside its decode and stops by longjmp from
// its error manager: nothing here owns anything on the stack, and every state
// change is complete before the next call that may stop.

#include "platform/imaging/codecs/CompactCoefficients.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include <jerror.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace glyphmint::codecs {

struct CompactCoefficients::PackedRow {
  std::uint8_t* bytes;
  std::uint32_t size, capacity;
};

struct CompactCoefficients::Array {
  JDIMENSION blocksPerRow, rows, maxAccess;
  jvirt_barray_ptr plain;  // libjpeg's own array, when it keeps them
  PackedRow* packed;       // one per row
  JBLOCK* window;          // maxAccess rows of blocks; row r in slot r % maxAccess
  JDIMENSION* slotRow;     // the row each slot holds, or kNoRow
  bool* slotDirty;         // written since unpacked
  JBLOCKROW* rowsGiven;    // what an access returns
};

namespace {

constexpr int kMaxArrays = MAX_COMPONENTS;
constexpr JDIMENSION kNoRow = ~JDIMENSION(0);
constexpr std::uint8_t kRawBlock = 0xFF;
constexpr std::size_t kRawBlockBytes = 1 + sizeof(JBLOCK);
// A block's tokens before they are found too long: count, then three bytes
// for each of 64 coefficients.
constexpr std::size_t kLongestPacking = 1 + 3 * DCTSIZE2;
// Bytes past a packed row's end that unpacking may read (and ignores).
constexpr std::size_t kReadAhead = 2;

CompactCoefficients& StoreOf(j_common_ptr cinfo) {
  return *static_cast<CompactCoefficients*>(cinfo->client_data);
}

// Bit k set when coefficient k is not zero.
inline std::uint64_t NonzeroMask(const JCOEF* c) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  std::uint64_t zeros = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 16 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 16 * i + 8));
    // Saturating keeps every nonzero value nonzero.
    const __m128i bytes = _mm_packs_epi16(a, b);
    zeros |= std::uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)))) << (16 * i);
  }
  return ~zeros;
#else
  std::uint64_t mask = 0;
  for (int k = 0; k < DCTSIZE2; ++k) mask |= std::uint64_t(c[k] != 0) << k;
  return mask;
#endif
}

// Packs `count` blocks into `out`, which has room for count × kRawBlockBytes
// plus kLongestPacking bytes; the bytes used. Branch-free per coefficient:
// the value's bytes are always stored, and the token says how many count.
std::size_t PackRow(const JBLOCK* blocks, JDIMENSION count, std::uint8_t* out) {
  std::uint8_t* const start = out;
  for (JDIMENSION b = 0; b < count; ++b) {
    const JCOEF* c = blocks[b];
    std::uint64_t mask = NonzeroMask(c);
    std::uint8_t* const head = out++;
    unsigned n = 0;
    int previous = -1;
    while (mask) {
      const int k = std::countr_zero(mask);
      mask &= mask - 1;
      const int v = c[k];
      const unsigned unit = unsigned(v == 1) | unsigned(v == -1);
      const unsigned byte = unsigned(v + 128) < 256u;
      // 0: +1, 1: -1, 2: one byte, 3: two bytes follow.
      const unsigned kind = 3 - byte - 2 * unsigned(v == 1) - unsigned(v == -1);
      out[0] = std::uint8_t(unsigned(k - previous - 1) << 2 | kind);
      out[1] = std::uint8_t(v);
      out[2] = std::uint8_t(unsigned(v) >> 8);
      out += 3 - byte - unit;
      previous = k;
      ++n;
    }
    *head = std::uint8_t(n);
    if (std::size_t(out - head) > kRawBlockBytes) {
      *head = kRawBlock;
      std::memcpy(head + 1, c, sizeof(JBLOCK));
      out = head + kRawBlockBytes;
    }
  }
  return std::size_t(out - start);
}

// Unpacks a row PackRow made (or zeros for a row never packed).
void UnpackRow(const std::uint8_t* in, std::size_t size, JBLOCK* blocks, JDIMENSION count) {
  std::memset(blocks, 0, std::size_t(count) * sizeof(JBLOCK));
  if (size == 0) return;
  for (JDIMENSION b = 0; b < count; ++b) {
    JCOEF* c = blocks[b];
    const unsigned n = *in++;
    if (n == kRawBlock) {
      std::memcpy(c, in, sizeof(JBLOCK));
      in += sizeof(JBLOCK);
      continue;
    }
    int k = -1;
    for (unsigned i = 0; i < n; ++i) {
      // Packed rows keep kReadAhead bytes past their end: both value bytes
      // are read whatever the kind.
      const unsigned token = in[0], kind = token & 3;
      k = (k + int(token >> 2) + 1) & (DCTSIZE2 - 1);
      const int wide = std::int16_t(std::uint16_t(in[1] | in[2] << 8));
      const int narrow = std::int8_t(in[1]);
      c[k] = JCOEF(kind == 3 ? wide : kind == 2 ? narrow : 1 - 2 * int(kind));
      in += 1 + (kind >> 1) + (kind == 3);
    }
  }
}

}  // namespace

CompactCoefficients::~CompactCoefficients() {
  if (arrays_) {
    for (int i = 0; i < arrayCount_; ++i) {
      Array& a = arrays_[i];
      if (a.packed)
        for (JDIMENSION r = 0; r < a.rows; ++r) std::free(a.packed[r].bytes);
      std::free(a.packed);
      std::free(a.window);
      std::free(a.slotRow);
      std::free(a.slotDirty);
      std::free(a.rowsGiven);
    }
    std::free(arrays_);
  }
  std::free(scratch_);
}

void CompactCoefficients::install(jpeg_decompress_struct& cinfo, const CoefficientBudget& budget) {
  budget_ = budget;
  cinfo.client_data = this;
  jpeg_memory_mgr& mem = *cinfo.mem;
  originalRequest_ = mem.request_virt_barray;
  originalRealize_ = mem.realize_virt_arrays;
  originalAccess_ = mem.access_virt_barray;
  mem.request_virt_barray = request;
  mem.realize_virt_arrays = realize;
  mem.access_virt_barray = access;
}

void CompactCoefficients::take(j_common_ptr cinfo, std::size_t bytes) {
  if (bytes > budget_.budget || held_ > budget_.budget - bytes)
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  held_ += bytes;
  if (held_ > peak_) peak_ = held_;
}

void* CompactCoefficients::allocate(j_common_ptr cinfo, std::size_t bytes) {
  take(cinfo, bytes);
  void* memory = std::calloc(1, bytes ? bytes : 1);
  if (!memory) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  return memory;
}

jvirt_barray_ptr CompactCoefficients::request(j_common_ptr cinfo, int pool, boolean,
                                              JDIMENSION blocksPerRow, JDIMENSION rows,
                                              JDIMENSION maxAccess) {
  CompactCoefficients& store = StoreOf(cinfo);
  if (pool != JPOOL_IMAGE) ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool);
  if (store.realized_ || store.arrayCount_ == kMaxArrays) ERREXIT(cinfo, JERR_VIRTUAL_BUG);
  if (!store.arrays_) {
    store.arrays_ = static_cast<Array*>(std::calloc(kMaxArrays, sizeof(Array)));
    if (!store.arrays_) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  }
  Array& a = store.arrays_[store.arrayCount_++];
  a.blocksPerRow = blocksPerRow;
  a.rows = rows;
  a.maxAccess = maxAccess;
  // Arrays are asked for zeroed, and rows never written read as zeros here
  // whatever was asked.
  return reinterpret_cast<jvirt_barray_ptr>(&a);
}

void CompactCoefficients::realize(j_common_ptr cinfo) {
  CompactCoefficients& store = StoreOf(cinfo);
  if (store.realized_) return;
  store.realized_ = true;
  std::uint64_t plainBytes = 0;
  for (int i = 0; i < store.arrayCount_; ++i) {
    const Array& a = store.arrays_[i];
    plainBytes += std::uint64_t(a.blocksPerRow) * a.rows * sizeof(JBLOCK);
  }
  if (plainBytes <= store.budget_.plainLimit) {
    for (int i = 0; i < store.arrayCount_; ++i) {
      Array& a = store.arrays_[i];
      a.plain =
          store.originalRequest_(cinfo, JPOOL_IMAGE, TRUE, a.blocksPerRow, a.rows, a.maxAccess);
    }
    store.originalRealize_(cinfo);
    return;
  }
  store.originalRealize_(cinfo);  // the sample arrays, if any
  store.packing_ = true;
  std::size_t widest = 0;
  for (int i = 0; i < store.arrayCount_; ++i) {
    Array& a = store.arrays_[i];
    if (a.maxAccess == 0 || a.maxAccess > a.rows) a.maxAccess = a.rows ? a.rows : 1;
    const std::size_t row = std::size_t(a.blocksPerRow) * sizeof(JBLOCK);
    a.packed =
        static_cast<PackedRow*>(store.allocate(cinfo, std::size_t(a.rows) * sizeof(PackedRow)));
    a.window = static_cast<JBLOCK*>(store.allocate(cinfo, row * a.maxAccess));
    a.slotRow = static_cast<JDIMENSION*>(store.allocate(cinfo, a.maxAccess * sizeof(JDIMENSION)));
    for (JDIMENSION s = 0; s < a.maxAccess; ++s) a.slotRow[s] = kNoRow;
    a.slotDirty = static_cast<bool*>(store.allocate(cinfo, a.maxAccess * sizeof(bool)));
    a.rowsGiven = static_cast<JBLOCKROW*>(store.allocate(cinfo, a.maxAccess * sizeof(JBLOCKROW)));
    if (a.blocksPerRow > widest) widest = a.blocksPerRow;
  }
  store.scratch_ =
      static_cast<std::uint8_t*>(store.allocate(cinfo, widest * kRawBlockBytes + kLongestPacking));
}

void CompactCoefficients::pack(j_common_ptr cinfo, Array& a, JDIMENSION row, const JBLOCK* blocks) {
  const std::size_t size = PackRow(blocks, a.blocksPerRow, scratch_);
  PackedRow& packed = a.packed[row];
  if (size + kReadAhead > packed.capacity) {
    // Rows grow scan by scan: some room to spare saves moving them each time.
    const std::size_t capacity = size + size / 8 + kReadAhead;
    take(cinfo, capacity - packed.capacity);
    void* grown = std::realloc(packed.bytes, capacity);
    if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    packed.bytes = static_cast<std::uint8_t*>(grown);
    packed.capacity = std::uint32_t(capacity);
  }
  std::memcpy(packed.bytes, scratch_, size);
  packed.size = std::uint32_t(size);
}

// Gives a window of maxAccess rows from `firstRow` (fewer at the bottom),
// not only the rows asked for: libjpeg's own storage gives as many, and its
// block smoothing reads rows past the ones it asks for.
JBLOCKARRAY CompactCoefficients::access(j_common_ptr cinfo, jvirt_barray_ptr array,
                                        JDIMENSION firstRow, JDIMENSION rowCount,
                                        boolean writable) {
  CompactCoefficients& store = StoreOf(cinfo);
  Array& a = *reinterpret_cast<Array*>(array);
  if (a.plain) return store.originalAccess_(cinfo, a.plain, firstRow, rowCount, writable);
  if (!a.window || rowCount > a.maxAccess || firstRow > a.rows || rowCount > a.rows - firstRow)
    ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  const std::size_t rowBlocks = a.blocksPerRow;
  const JDIMENSION given = a.rows - firstRow < a.maxAccess ? a.rows - firstRow : a.maxAccess;
  for (JDIMENSION i = 0; i < given; ++i) {
    const JDIMENSION row = firstRow + i;
    const JDIMENSION slot = row % a.maxAccess;
    JBLOCK* blocks = a.window + std::size_t(slot) * rowBlocks;
    if (a.slotRow[slot] != row) {
      if (a.slotRow[slot] != kNoRow && a.slotDirty[slot]) {
        store.pack(cinfo, a, a.slotRow[slot], blocks);
        a.slotDirty[slot] = false;
      }
      const PackedRow& packed = a.packed[row];
      UnpackRow(packed.bytes, packed.size, blocks, a.blocksPerRow);
      a.slotRow[slot] = row;
    }
    if (writable) a.slotDirty[slot] = true;
    a.rowsGiven[i] = blocks;
  }
  return a.rowsGiven;
}

}  // namespace glyphmint::codecs
