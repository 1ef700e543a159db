// The login helper with its opener named by its one argument, so tests can run the whole
// program from inside a fixture bundle against an opener of their own.
#include "launchers/login-helper/login_helper.h"

int main(int argc, char** argv) {
  if (argc != 2) return 64;
  return tessel::login_helper::loginHelperMain(argv[1]);
}
