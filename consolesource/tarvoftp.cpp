/*
 * Hands the command line to con_entry, whose result becomes the exit code.
 */
#include "consolesource/console_main.h"

int main(int argc, char** argv) { return console::con_entry(argc, argv); }
