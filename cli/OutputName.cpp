/*
 * Derives a default output name from an input path and completes output names with .icns, by
 * string work alone.
 */
#include "cli/OutputName.h"

namespace glyphmint::cli {

std::string DeriveOutputName(const std::string& input) {
  const std::size_t slash = input.rfind('/');
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // photos/cat.v2.png gives cat.v2, while .png gives an empty name.
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::string OutputPathFor(const std::string& outputName) {
  static const std::string suffix = ".icns";
  // The size test comes first so that the subtraction cannot wrap for names shorter than the
  // suffix.
  const bool hasSuffix =
      outputName.size() >= suffix.size() &&
      outputName.compare(outputName.size() - suffix.size(), suffix.size(), suffix) == 0;
  return hasSuffix ? outputName : outputName + suffix;
}

}  // namespace glyphmint::cli
