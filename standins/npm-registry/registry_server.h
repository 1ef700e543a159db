#pragma once

#include <filesystem>
#include <memory>

namespace tessel::standins::npm_registry {

// The registry's plain HTTP service on 127.0.0.1, serving the catalog of a packages folder:
// "/<name>/latest" (the "latest" version document), "/<name>" with the scope's "/" escaped (the
// whole package document), the tarballs, and 404 for anything else. Tarball URLs name the
// registry itself. Knobs (registry_knobs.h) are read for every request; every request is logged
// (registry_request_log.h) before its answer goes out.
class RegistryServer {
 public:
  RegistryServer(std::filesystem::path packagesFolder, std::filesystem::path stateFolder);
  ~RegistryServer();
  RegistryServer(const RegistryServer&) = delete;
  RegistryServer& operator=(const RegistryServer&) = delete;

  // Reads the catalog, binds `port` (0: one the system picks) and serves on a thread of its own;
  // returns the bound port. Throws std::runtime_error when any of this fails.
  int start(int port);

  // Stops serving and joins the thread. Safe to call more than once.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// "<registry folder>/registry.json": {"pid": N, "port": N} of the running registry.
std::filesystem::path registryAnnouncementFile(const std::filesystem::path& stateFolder);

}  // namespace tessel::standins::npm_registry
