/*
 * Passes the command line to runTolvane and returns its exit code.
 */
#include "main/application.h"

int main(int argc, char** argv) { return runTolvane(argc, argv); }
