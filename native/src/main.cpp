#include "app/run.h"

// The executable's entry: everything happens in the start-up.
int main(int argc, char** argv) { return zandrel::run(argc, argv); }
