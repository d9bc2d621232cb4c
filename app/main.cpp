/*
 * Passes the command line to busrow_main and exits with its result.
 */
#include "app/busrow_main.h"

int main(int argc, char** argv) { return busrow_main(argc, argv); }
