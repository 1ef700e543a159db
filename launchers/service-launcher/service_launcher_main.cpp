// TesselServiceLauncher: launchd's program for the Core and Tunnel agents (service_launcher.h).
#include "launchers/service-launcher/service_launcher.h"

int main(int argc, char** argv) { tessel::service_launcher::launchService(argc, argv); }
