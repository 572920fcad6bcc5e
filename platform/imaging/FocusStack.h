// The stack of focused images behind GraphicsContext::currentContext: one
// context per lockFocus, the innermost last. Internal to the imaging layer.
#pragma once

#include <memory>
#include <vector>

#include "platform/imaging/GraphicsContext.h"

namespace glyphmint::focus {

// The calling thread's stack. Each thread draws through its own stack, so a
// context is never shared between threads.
std::vector<std::unique_ptr<GraphicsContext>>& stack();

}  // namespace glyphmint::focus
