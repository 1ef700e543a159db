// tessel-bundle: lays out an app bundle (see tessel_bundle_command.h).
#include <iostream>
#include <string>
#include <vector>

#include "bundle/tessel_bundle_command.h"

int main(int argc, char** argv) {
  return tessel::bundle::runTesselBundle(std::vector<std::string>(argv + 1, argv + argc),
                                           std::cerr);
}
