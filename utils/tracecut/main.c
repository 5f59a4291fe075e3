/*
 * Runs tracecut_main on the command line; its result is the exit status.
 */
#include "tracecut.h"

int main(int argc, char** argv) { return tracecut_main(argc, argv); }
