// tolvikx: the tools program.
#include "tools/tolvikx.h"

int main(int argc, char** argv) { return norva::tolvikxMain(argc, argv); }
