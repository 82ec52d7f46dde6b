// norvax: the mail processor.
#include "mailproc/norvax.h"

int main(int argc, char** argv) { return norva::norvaxMain(argc, argv); }
