// Why the last failed operation of this thread failed: a code and a text.
//
// The call that fails records the cause where it is known (the system's
// reason for a failed system call, or a decoder's own reason with its
// figures); callers further up may put their context in front; the library's
// seams keep their results (null, false, OSErr) and leave this record for
// whoever wants to say why. Nothing here guesses a cause after the fact: an
// operation that fails without recording one leaves the record empty.
//
// Public operations start with an empty record, so that a cause is never one
// left over from an earlier call.
#pragma once

#include <string>
#include <string_view>

#include "platform/PublicTypes.h"

namespace glyphmint {

// The causes and the record itself (FailureCode, LastError) are public, in
// PublicTypes.h; Emblemset::lastError() gives the record to library users.

// This thread's record.
const LastError& GetLastError() noexcept;
void ClearLastError() noexcept;
// Records `code` and `text`, replacing what was there.
void SetLastError(int code, std::string_view text) noexcept;
// Records the system's reason for `errnum` (its strerror text).
void SetLastSystemError(int errnum) noexcept;
// Records a system failure only when nothing more precise was recorded.
void SetLastSystemErrorIfEmpty(int errnum) noexcept;
// "context: text" from now on; nothing when no cause was recorded.
void AddLastErrorContext(std::string_view context) noexcept;

// Restores the record on leaving a scope, for code that tries something,
// may fail and recovers, and must not leave its failed attempt as the cause.
class KeepLastError {
 public:
  KeepLastError() : saved_(GetLastError()) {}
  ~KeepLastError();
  KeepLastError(const KeepLastError&) = delete;
  KeepLastError& operator=(const KeepLastError&) = delete;

 private:
  LastError saved_;
};

}  // namespace glyphmint
