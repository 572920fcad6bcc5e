// Functions of a library opened at run time with dlopen, looked up by name.
#pragma once

#include <dlfcn.h>

namespace glyphmint {

// Stores the function `name` of `library` in `*slot`, as the type the caller
// declares for it; false (and a null slot) when the library lacks it.
template <typename Function>
bool BindLibrarySymbol(void* library, const char* name, Function* slot) {
  *slot = reinterpret_cast<Function>(::dlsym(library, name));
  return *slot != nullptr;
}

}  // namespace glyphmint
