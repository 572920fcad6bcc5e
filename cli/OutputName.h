// How the tool names its output: the given name, or one derived from the
// input's last path component; ".icns" appended when missing.
#pragma once

#include <string>

namespace glyphmint::cli {

// The part of `input` after its last "/", cut at its last "." (the whole
// component when it has none). May throw std::bad_alloc.
std::string DeriveOutputName(const std::string& input);

// `outputName` with ".icns" appended unless it already ends with exactly ".icns".
std::string OutputPathFor(const std::string& outputName);

}  // namespace glyphmint::cli
