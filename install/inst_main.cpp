// The program "install": the wizard on the terminal it is started from.
#include "install/install.h"

extern "C" void palUiHostUseTerminal(int in, int out);
extern "C" void palUiHostEndTerminal();

int main() {
  palUiHostUseTerminal(0, 1);  // standard input and output
  const int result = WinMain();
  palUiHostEndTerminal();
  return result;
}
