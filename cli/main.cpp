// glyphmint inputfile [outputfile]: one image in, one .icns file out, given
// its own custom icon.
#include "cli/Driver.h"

int main(int argc, char** argv) { return glyphmint::cli::RunDriver(argc, argv); }
