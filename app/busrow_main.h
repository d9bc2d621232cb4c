// The whole program behind main: options, then the conversion of every input.
#pragma once

// Answers the process exit code.
int busrow_main(int argc, char** argv);
