// The command-line driver: glyphmint inputfile [outputfile].
#pragma once

namespace glyphmint::cli {

// Runs one conversion with the program's arguments and gives its exit status.
int RunDriver(int argc, const char* const* argv);

}  // namespace glyphmint::cli
