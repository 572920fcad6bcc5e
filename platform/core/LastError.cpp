/*
 * Keeps one failure record per thread, so threads need no lock and cannot overwrite each other's
 * cause. GetLastError() refers to the live record, which later calls on the same thread change.
 */
#include "platform/core/LastError.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace glyphmint {
namespace {

thread_local LastError tLastError;

}  // namespace

const LastError& GetLastError() noexcept { return tLastError; }

void ClearLastError() noexcept {
  tLastError.code = kFailureNone;
  tLastError.text.clear();
}

void SetLastError(int code, std::string_view text) noexcept {
  tLastError.code = code;
  try {
    tLastError.text.assign(text);
  } catch (const std::bad_alloc&) {
    tLastError.text.clear();  // the code still says it
  }
}

void SetLastSystemError(int errnum) noexcept {
  char buffer[128];
  // The GNU form gives a pointer to the text, in the buffer or static.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  SetLastError(errnum, text ? text : "");
}

void SetLastSystemErrorIfEmpty(int errnum) noexcept {
  if (tLastError.empty()) SetLastSystemError(errnum);
}

void AddLastErrorContext(std::string_view context) noexcept {
  if (tLastError.empty() || context.empty()) return;
  try {
    // Builds the new text apart, so running out of memory leaves the old one whole. Context "icon"
    // before "bad size" gives "icon: bad size".
    std::string text(context);
    if (!tLastError.text.empty()) text.append(": ").append(tLastError.text);
    tLastError.text = std::move(text);
  } catch (const std::bad_alloc&) {
  }
}

KeepLastError::~KeepLastError() {
  tLastError.code = saved_.code;
  // Swapping allocates nothing, so restoring the text cannot fail in the destructor.
  tLastError.text.swap(saved_.text);
}

}  // namespace glyphmint
