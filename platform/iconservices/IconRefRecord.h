// What an icon reference holds, for the files of icon services that make
// references. Not part of the layer's interface.
#pragma once

#include <vector>

#include "platform/iconservices/IconServices.h"

namespace glyphmint {

struct IconRefRecord {
  int count = 1;
  // Finished icns data, or null for a themed icon.
  Handle icns;
  // The files of a themed icon.
  std::vector<ThemeIconFile> files;
};

// A new reference with one count, holding `icns` (taken) or `files`; null
// when memory cannot be had.
IconRef NewIcnsIconRef(Handle icns);
IconRef NewThemedIconRef(std::vector<ThemeIconFile> files);

}  // namespace glyphmint
