// Where the library's log lines go. By default each line goes to standard
// error stamped with the date, the time and the name and process id of the
// program using the library ("2027-01-03 10:00:00.123 myapp[42:42] ...").
// A program may take the lines itself or silence them; the setting is the
// process's and may be changed from any thread.
#pragma once

#include "platform/PublicTypes.h"

namespace glyphmint {

// Receives the text of one log line (without stamp or newline) and the
// context given with the handler. It may be called from any thread that uses
// the library, and from several at once.
using LogHandler = void (*)(void* context, const char* line);

// Sends every later log line to `handler` instead of standard error; a null
// handler silences the log.
GLYPHMINT_API void SetLogHandler(LogHandler handler, void* context = nullptr) noexcept;

// Log lines go to standard error again, stamped.
GLYPHMINT_API void SetLogToStandardError() noexcept;

}  // namespace glyphmint
