// haldenx, the setup program of the suite.
#include "setup/haldenx.h"

int main(int argc, char** argv) { return norva::setup::haldenxMain(argc, argv); }
