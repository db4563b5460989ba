// The start-up floor of a program: nothing but one empty line, from a process
// that loads the same shared libraries. Set beside exec → first line, it tells
// what the dynamic loader alone costs before any of our code runs.
#include <unistd.h>

int main() {
  return write(1, "\n", 1) == 1 ? 0 : 1;
}
