// The icon theme lookup as freedesktop.org defines it for icon themes: themes
// in base folders, each described by its index.theme (directories with Size,
// Scale, Type Fixed, Scalable or Threshold, MinSize and MaxSize; Inherits),
// searched from the user's theme through its parents to hicolor, then the
// unthemed icons in the base folders themselves.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/iconservices/IconServices.h"

namespace glyphmint {

// Where themes are looked for, in order: ~/.icons, $XDG_DATA_HOME/icons
// (~/.local/share/icons), each of $XDG_DATA_DIRS (/usr/local/share:/usr/share)
// with /icons, then /usr/share/pixmaps.
std::vector<std::string> IconThemeBaseFolders();

// The theme that the desktop is set to use: KDE's kdeglobals on a KDE
// desktop, else GTK's settings.ini, else the GNOME setting (through GIO),
// else "Adwaita".
std::string UserIconThemeName();

// Every file of the first of `names` that the theme `themeName`, its parents
// or hicolor has (the themes in that order, the names in their order within
// each theme), else of the first unthemed icon of those names in the base
// folders. Empty when none has one. Names holding "/" or starting with "."
// are never looked up.
std::vector<ThemeIconFile> LookUpThemedIcon(std::span<const std::string> names,
                                            const std::string& themeName,
                                            std::span<const std::string> baseFolders);

// The same in the user's theme and the usual base folders.
std::vector<ThemeIconFile> LookUpThemedIcon(std::span<const std::string> names);

}  // namespace glyphmint
