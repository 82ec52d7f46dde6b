/*
 * Entry point of norvadump; passes the arguments to norvadumpMain and returns its exit status.
 */
#include "dump/dump_main.h"

int main(int argc, char** argv) { return norva::dump::norvadumpMain(argc, argv); }
