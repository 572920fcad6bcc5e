// glyphmint inputfile [outputfile]: one image in, one .icns file out, given
// its own custom icon.
#include "cli/Driver.h"
#include "cli/ProcessSetup.h"

int main(int argc, char** argv) {
  glyphmint::cli::SetUpProcess();
  return glyphmint::cli::RunDriver(argc, argv);
}
