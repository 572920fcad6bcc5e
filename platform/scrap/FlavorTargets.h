// Flavour types and the names under which the X11 clipboard offers data
// (selection targets). The icns flavour is image/x-icns, the MIME type that
// shared-mime-info gives icns files; other common flavours have their usual
// target names. Any other flavour type travels as
// "application/x-mac-flavor-" and its eight hexadecimal digits, so that every
// type goes out and comes back unchanged.
//
// A target with a name of neither kind (an application's own, "text/x-moz-url")
// gets a type whose first byte is 0: never a four printable characters, so it
// cannot be taken for a real flavour, and the same in every process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/scrap/Scrap.h"

namespace glyphmint {

std::string TargetNameForFlavor(ScrapFlavorType type);

// The flavour that a target offers; none for the selection's own targets
// (TARGETS, TIMESTAMP, MULTIPLE and the like), which carry no data.
std::optional<ScrapFlavorType> FlavorForTargetName(std::string_view name);

}  // namespace glyphmint
