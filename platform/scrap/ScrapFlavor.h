// One flavour of clipboard data as the clipboard backends pass it around.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/scrap/Scrap.h"

namespace glyphmint {

struct ScrapFlavor {
  ScrapFlavorType type = 0;
  std::vector<std::uint8_t> bytes;
};

}  // namespace glyphmint
