#include "console/main_sequence.h"
#include "platform/host_console.h"

int main(int argc, char** argv) {
  platform::initConsole();
  console::runProgram(argc, argv);
}
