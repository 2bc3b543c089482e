#pragma once

namespace zandrel {

// The start-up of the native side: states, configuration, shell; answers the exit code.
int run(int argc, char** argv);

}  // namespace zandrel
