// Coefficient storage for the JPEG files that keep every coefficient until
// their last scan (progressive files, and sequential files with more than one
// scan). libjpeg's own storage takes two bytes for each of the 64
// coefficients of every block, about three bytes a pixel at 4:2:0, although
// most coefficients are zero once quantised. This storage keeps every row of
// blocks packed (the nonzero coefficients only, most of them in one byte) and
// unpacks the rows libjpeg asks for into a window of a few full rows, packing
// them again when the window moves on: memory follows what the picture holds,
// not its area. The coefficients are kept exactly, so the pixels are those
// libjpeg's own storage gives.
//
// Internal to the JPEG decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE

#include <jpeglib.h>

namespace glyphmint::codecs {

struct CoefficientBudget {
  // Coefficient arrays that libjpeg's own storage holds in this many bytes
  // or fewer stay with it (the common case, at no cost).
  std::size_t plainLimit = std::size_t(64) << 20;
  // Packed rows, windows and scratch together never take more; a file that
  // needs more stops with libjpeg's out-of-memory error.
  std::size_t budget = std::size_t(160) << 20;
};

// Takes over the coefficient arrays of one decompression. Owns every byte it
// allocates and frees it on destruction, also after libjpeg gave up by
// longjmp; must outlive the libjpeg object's use.
class CoefficientStore {
 public:
  CoefficientStore() = default;
  CoefficientStore(const CoefficientStore&) = delete;
  CoefficientStore& operator=(const CoefficientStore&) = delete;
  ~CoefficientStore();

  // Replaces the memory manager's coefficient-array methods of `cinfo`;
  // between jpeg_create_decompress and jpeg_start_decompress. Keeps itself in
  // cinfo.client_data.
  void install(jpeg_decompress_struct& cinfo, const CoefficientBudget& budget);

  // Whether the arrays are packed here (false: libjpeg's own, or none).
  bool packing() const { return packing_; }
  // The most bytes held at once.
  std::size_t peakBytes() const { return peak_; }

  struct Array;
  struct PackedRow;

 private:
  static jvirt_barray_ptr request(j_common_ptr cinfo, int pool, boolean preZero,
                                  JDIMENSION blocksPerRow, JDIMENSION rows, JDIMENSION maxAccess);
  static void realize(j_common_ptr cinfo);
  static JBLOCKARRAY access(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION firstRow,
                            JDIMENSION rowCount, boolean writable);

  // Counts `bytes` more held, or stops the decode when over the budget.
  void take(j_common_ptr cinfo, std::size_t bytes);
  void* allocate(j_common_ptr cinfo, std::size_t bytes);
  void pack(j_common_ptr cinfo, Array& array, JDIMENSION row, const JBLOCK* blocks);

  decltype(jpeg_memory_mgr::request_virt_barray) originalRequest_ = nullptr;
  decltype(jpeg_memory_mgr::realize_virt_arrays) originalRealize_ = nullptr;
  decltype(jpeg_memory_mgr::access_virt_barray) originalAccess_ = nullptr;
  CoefficientBudget budget_;
  Array* arrays_ = nullptr;  // kMaxArrays entries, made on the first request
  int arrayCount_ = 0;
  bool realized_ = false;
  bool packing_ = false;
  std::uint8_t* scratch_ = nullptr;  // one packed row at its largest
  std::size_t held_ = 0, peak_ = 0;
};

}  // namespace glyphmint::codecs
