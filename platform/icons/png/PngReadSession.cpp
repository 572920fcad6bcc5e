/*
 * Feeds libpng from a byte source: both constructors start at position 0 and share one setup step,
 * then libpng pulls its bytes through Read; failed reads and libpng errors set the last error
 * before jumping to the caller's setjmp point.
 */
#include "platform/icons/png/PngReadSession.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/core/LastError.h"

namespace glyphmint {
namespace {

// libpng's own words say which check failed ("IDAT: CRC error", "Read error:
// truncated").
[[noreturn]] void JumpBack(png_structp png, png_const_charp message) {
  SetLastError(kFailureDamaged, std::string("damaged PNG data: ") + (message ? message : ""));
  png_longjmp(png, 1);
}
void IgnoreWarning(png_structp, png_const_charp) {}

}  // namespace

PngReadSession::PngReadSession(std::span<const std::uint8_t> bytes) noexcept
    : source_{ByteSource::inMemory(bytes), 0} {
  open();
}

PngReadSession::PngReadSession(const ByteSource& input) noexcept : source_{input, 0} { open(); }

void PngReadSession::open() noexcept {
  png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpBack, IgnoreWarning);
  // Both pointers start null, so stopping early leaves valid() false.
  if (!png_) return;
  info_ = png_create_info_struct(png_);
  if (!info_) return;
  png_set_read_fn(png_, &source_, Read);
}

PngReadSession::~PngReadSession() {
  if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
}

void PngReadSession::Read(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (!source->input.read(source->position, {out, length})) {
    // With 100 bytes, position 96 and length 8, this reports byte 100, not 104.
    SetLastError(kFailureTruncated, "PNG data truncated at byte " +
                                        std::to_string(std::min<std::uint64_t>(
                                            source->input.size(), source->position + length)));
    // Jumps directly because png_error would run JumpBack, which replaces the truncated failure
    // with the damaged one.
    png_longjmp(png, 1);
  }
  source->position += length;
}

}  // namespace glyphmint
