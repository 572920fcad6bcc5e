// emblem: what the emblemset library does, one subcommand per job.
#pragma once

namespace glyphmint::emblem {

// Runs emblem with the program's arguments and gives its exit status.
int RunEmblem(int argc, const char* const* argv);

}  // namespace glyphmint::emblem
