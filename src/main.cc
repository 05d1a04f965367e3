/*
 * Prepares the console before running the program with the command-line arguments.
 */
#include "platform/host_console.h"
#include "program/main_sequence.h"

int main(int argc, char** argv) {
  platform::initConsole();
  program::runProgram(argc, argv);
}
