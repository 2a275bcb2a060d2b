// The run of varsmith from the command line to the rewritten settings file.
#pragma once

namespace varsmith {

// Carries out the whole run and returns the exit status. Prints its log lines
// to standard error; the environment block is taken as given (envp order).
int runDriver(int argc, const char* const* argv, const char* const* envp);

}  // namespace varsmith
