// Finding and opening the decoder modules (modules/ModuleAbi.h). A module is
// opened the first time its format arrives and stays open for the life of the
// process; one that cannot be found or opened means its format is not read.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/imaging/codecs/modules/ModuleAbi.h"

namespace glyphmint {

enum class DecoderModule { kSvg, kHeif, kJpeg2000 };

// The module's function table, or null when it is not installed, cannot be
// opened, or speaks another version of the interface. The first call for a
// module does the work; later calls give the same answer at once.
const gm_module_v1* OpenDecoderModule(DecoderModule module);

// The folders searched for modules, first match wins: the running program's
// own folder, its ../lib/glyphmint (an installed layout), and, for programs
// inside the build tree (the tool, tests and fuzzers run from there), the
// build tree's module folder.
std::vector<std::filesystem::path> DecoderModuleFolders();

// The module's file name, e.g. "glyphmint-svg.so".
const char* DecoderModuleFileName(DecoderModule module);

}  // namespace glyphmint
