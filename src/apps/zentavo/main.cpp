/*
 * Starts the graphical application, handing it the arguments and returning its exit status.
 */
#include "gui/app.h"

int main(int argc, char** argv) { return zentavo::gui::run_zentavo(argc, argv); }
