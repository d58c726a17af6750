/*
 * Hands control to gamebox::app_main(); a normal return becomes exit code 0.
 */
#include "src/lib.h"

int main() {
  gamebox::app_main();
  return 0;
}
