/*
 * Passes the arguments to the console player and returns its status.
 */
#include "zentavo_cli.h"

int main(int argc, char** argv) { return zentavo::cli::main(argc, argv); }
