// Rows of coefficient blocks kept packed (BlockPacking.h), unpacked
// into a window of rows while libjpeg works on them. Rows never written read
// as zeros.
//
// libjpeg calls these methods from inside its decode and stops by longjmp from
// its error manager: nothing here owns anything on the stack, and every state
// change is complete before the next call that may stop.

#include "platform/imaging/codecs/jpeg/CoefficientStore.h"

#include <cstdlib>
#include <cstring>

#include <jerror.h>

#include "platform/imaging/codecs/jpeg/BlockPacking.h"

namespace glyphmint::codecs {

struct CoefficientStore::PackedRow {
  std::uint8_t* bytes;
  std::uint32_t size, capacity;
};

struct CoefficientStore::Array {
  JDIMENSION blocksPerRow, rows, maxAccess;
  jvirt_barray_ptr plain;   // libjpeg's own array, when it keeps them
  PackedRow* packed;        // one per row
  JBLOCK* window;           // maxAccess slots of a row of blocks each
  JDIMENSION* slotRow;      // the row each slot holds (each row in one at most), or kNoRow
  bool* slotDirty;          // written since unpacked
  std::uint64_t* slotUsed;  // the access that last gave it
  std::uint64_t accesses;
  JBLOCKROW* rowsGiven;  // what an access returns
};

namespace {

constexpr int kMaxArrays = MAX_COMPONENTS;
constexpr JDIMENSION kNoRow = ~JDIMENSION(0);

CoefficientStore& StoreOf(j_common_ptr cinfo) {
  return *static_cast<CoefficientStore*>(cinfo->client_data);
}

}  // namespace

CoefficientStore::~CoefficientStore() {
  if (arrays_) {
    for (int i = 0; i < arrayCount_; ++i) {
      Array& a = arrays_[i];
      if (a.packed)
        for (JDIMENSION r = 0; r < a.rows; ++r) std::free(a.packed[r].bytes);
      std::free(a.packed);
      std::free(a.window);
      std::free(a.slotRow);
      std::free(a.slotDirty);
      std::free(a.slotUsed);
      std::free(a.rowsGiven);
    }
    std::free(arrays_);
  }
  std::free(scratch_);
}

void CoefficientStore::install(jpeg_decompress_struct& cinfo, const CoefficientBudget& budget) {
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

void CoefficientStore::take(j_common_ptr cinfo, std::size_t bytes) {
  if (bytes > budget_.budget || held_ > budget_.budget - bytes)
    ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  held_ += bytes;
  if (held_ > peak_) peak_ = held_;
}

void* CoefficientStore::allocate(j_common_ptr cinfo, std::size_t bytes) {
  take(cinfo, bytes);
  void* memory = std::calloc(1, bytes ? bytes : 1);
  if (!memory) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  return memory;
}

jvirt_barray_ptr CoefficientStore::request(j_common_ptr cinfo, int pool, boolean,
                                           JDIMENSION blocksPerRow, JDIMENSION rows,
                                           JDIMENSION maxAccess) {
  CoefficientStore& store = StoreOf(cinfo);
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

void CoefficientStore::realize(j_common_ptr cinfo) {
  CoefficientStore& store = StoreOf(cinfo);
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
    a.slotUsed =
        static_cast<std::uint64_t*>(store.allocate(cinfo, a.maxAccess * sizeof(std::uint64_t)));
    a.rowsGiven = static_cast<JBLOCKROW*>(store.allocate(cinfo, a.maxAccess * sizeof(JBLOCKROW)));
    if (a.blocksPerRow > widest) widest = a.blocksPerRow;
  }
  store.scratch_ =
      static_cast<std::uint8_t*>(store.allocate(cinfo, widest * kMaxPackedBlock + kPackingSlack));
}

void CoefficientStore::pack(j_common_ptr cinfo, Array& a, JDIMENSION row, const JBLOCK* blocks) {
  const std::size_t size = PackRow(blocks, a.blocksPerRow, scratch_);
  PackedRow& packed = a.packed[row];
  if (size + kPackingSlack > packed.capacity) {
    // Rows grow scan by scan: some room to spare saves moving them each time.
    const std::size_t capacity = size + size / 8 + kPackingSlack;
    take(cinfo, capacity - packed.capacity);
    void* grown = std::realloc(packed.bytes, capacity);
    if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    packed.bytes = static_cast<std::uint8_t*>(grown);
    packed.capacity = std::uint32_t(capacity);
  }
  std::memcpy(packed.bytes, scratch_, size);
  packed.size = std::uint32_t(size);
}

// A reading access gets a window of maxAccess rows from `firstRow` (fewer at
// the bottom), not only the rows asked for: libjpeg's own storage gives as
// many, and its block smoothing reads rows past the ones it asks for. A
// writing access (the scans, row after row) gets the rows asked for.
//
// A row not in the window takes the slot given last among those holding no
// row asked for now: the rows a scan wrote a moment ago are packed, and their
// slots filled again, while they are still in the cache.
JBLOCKARRAY CoefficientStore::access(j_common_ptr cinfo, jvirt_barray_ptr array,
                                     JDIMENSION firstRow, JDIMENSION rowCount, boolean writable) {
  CoefficientStore& store = StoreOf(cinfo);
  Array& a = *reinterpret_cast<Array*>(array);
  if (a.plain) return store.originalAccess_(cinfo, a.plain, firstRow, rowCount, writable);
  if (!a.window || rowCount > a.maxAccess || firstRow > a.rows || rowCount > a.rows - firstRow)
    ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  const JDIMENSION window = a.rows - firstRow < a.maxAccess ? a.rows - firstRow : a.maxAccess;
  const JDIMENSION given = writable ? rowCount : window;
  const std::uint64_t now = ++a.accesses;
  auto wanted = [&](JDIMENSION row) { return row != kNoRow && row - firstRow < given; };
  for (JDIMENSION i = 0; i < given; ++i) {
    const JDIMENSION row = firstRow + i;
    JDIMENSION slot = 0;
    while (slot < a.maxAccess && a.slotRow[slot] != row) ++slot;
    if (slot == a.maxAccess) {
      slot = 0;
      bool found = false;
      for (JDIMENSION s = 0; s < a.maxAccess; ++s)
        if (!wanted(a.slotRow[s]) && (!found || a.slotUsed[s] > a.slotUsed[slot])) {
          slot = s;
          found = true;
        }
      JBLOCK* blocks = a.window + std::size_t(slot) * a.blocksPerRow;
      if (a.slotRow[slot] != kNoRow && a.slotDirty[slot]) {
        store.pack(cinfo, a, a.slotRow[slot], blocks);
        a.slotDirty[slot] = false;
      }
      a.slotRow[slot] = kNoRow;  // until unpacked
      const PackedRow& packed = a.packed[row];
      UnpackRow(packed.bytes, packed.size, blocks, a.blocksPerRow);
      a.slotRow[slot] = row;
    }
    a.slotUsed[slot] = now;
    if (writable) a.slotDirty[slot] = true;
    a.rowsGiven[i] = a.window + std::size_t(slot) * a.blocksPerRow;
  }
  return a.rowsGiven;
}

}  // namespace glyphmint::codecs
