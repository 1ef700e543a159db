// A program for the fault hooks' tests, built twice from this file: with the hooks and the knobs
// reader, and as the product builds it. It reaches the crash point "probe", then writes the file
// named by its argument atomically; a failure is printed to stderr with exit status 1.
#include <iostream>

#include "internal/faulthooks/fault_hooks.h"
#include "internal/fs/atomicfile/write.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  try {
    tessel::faulthooks::crashPoint("probe");
    tessel::atomicfile::Write(argv[1], "written\n", 0600);
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  return 0;
}
