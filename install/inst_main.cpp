// The program "install": the wizard on the terminal it is started from.
#include <unistd.h>

#include "install/install.h"

extern "C" void palUiHostUseTerminal(int in, int out);
extern "C" void palUiHostEndTerminal();

int main() {
  palUiHostUseTerminal(STDIN_FILENO, STDOUT_FILENO);
  const int result = WinMain();
  palUiHostEndTerminal();
  return result;
}
