// emblem COMMAND ...: the emblemset library at the command line.
#include "cli/ProcessSetup.h"
#include "cli/emblem/Emblem.h"

int main(int argc, char** argv) {
  glyphmint::cli::SetUpProcess();
  return glyphmint::emblem::RunEmblem(argc, argv);
}
