#include "platform/icons/png/PngReadSession.h"

#include <cstring>

namespace glyphmint {
namespace {

[[noreturn]] void JumpBack(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void IgnoreWarning(png_structp, png_const_charp) {}

}  // namespace

PngReadSession::PngReadSession(std::span<const std::uint8_t> bytes) noexcept
    : source_{bytes.data(), bytes.size(), 0} {
  png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, JumpBack, IgnoreWarning);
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
  if (length > source->size - source->position) png_error(png, "truncated");
  std::memcpy(out, source->data + source->position, length);
  source->position += length;
}

}  // namespace glyphmint
