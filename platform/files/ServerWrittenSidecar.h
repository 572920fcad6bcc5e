// Sidecars that Samba wrote. Samba (vfs_fruit) marks each sidecar it writes
// with the filler "Netatalk" and may leave one that ends before the entries
// its header lists: a folder's sidecar of a header only, a fork entry whose
// data was never written. Samba itself reads a fork that reaches past the end
// as the bytes that are there; so is it read here, and Finder information
// missing at the end reads as zeros. Writing such a sidecar back gives it in
// full. A sidecar of any other writer that ends early stays damaged.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/files/AppleDouble.h"

namespace glyphmint {

// Brings `bytes`, when they are a sidecar Samba wrote that ends early, to
// what Samba reads in it: the fork entry cut to the bytes there, the Finder
// information entry filled up with zeros. Anything else is left as it is
// (and judged by ParseAppleDouble). False only when memory runs out.
bool CompleteServerWrittenSidecar(std::vector<std::uint8_t>& bytes,
                                  const AppleDoubleLimits& limits);

}  // namespace glyphmint
