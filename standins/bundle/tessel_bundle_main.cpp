// tessel-bundle: lays out an app bundle (see tessel_bundle_command.h).
#include <iostream>
#include <string>
#include <vector>

#include "standins/bundle/tessel_bundle_command.h"

int main(int argc, char** argv) {
  return tessel::standins::runTesselBundle(std::vector<std::string>(argv + 1, argv + argc),
                                           std::cerr);
}
