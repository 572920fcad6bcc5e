// Themed icons made into icns data through thumbnail building, handed down
// to icon services, which cannot build elements themselves.
#pragma once

#include <span>

#include "platform/iconservices/IconServices.h"

namespace glyphmint {

// A full set of the twelve elements: each side from the theme's own file for
// that side when it has one (small sides are often drawn by hand), the 512
// rendition and every other side from its scalable file, else its largest.
// noErr; noIconDataAvailableErr when no file can be read as an image;
// memFullErr.
OSErr BuildIcnsFromThemeFiles(std::span<const ThemeIconFile> files, Handle* icns);

// Makes BuildIcnsFromThemeFiles the builder icon services use.
void InstallThemedIconBuilder();

}  // namespace glyphmint
