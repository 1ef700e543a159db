// The release download of a 256 MiB image from the release-server stand-in over loopback TLS
// (streamed to a private folder, hashed as it is written, length and digest checked, flushed)
// against the same transfer by a bare libcurl request writing to a file. Prints the ratio of the
// medians.
#include <curl/curl.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/hex.h"
#include "base/testing/temporary_folder.h"
#include "base/testing/test_certificates.h"
#include "bench/bench_figures.h"
#include "config/private_files.h"
#include "standins/release-server/testing/release_server_process.h"
#include "update/release_download.h"

namespace tessel::bench {
namespace {

namespace fs = std::filesystem;
using Environment = config::TesselDeploymentMetadata::Environment;

constexpr std::int64_t kImageBytes = 256LL * 1024 * 1024;
constexpr int kRounds = 3;
// The same name serves as the file in the server's root, the artifact's name and the last part of
// the bare request's URL.
const std::string kImageName = "Tessel-Test-89abcde-arm64.dmg";

// Writes the image in 1 MiB pieces and returns its artifact.
update::TesselReleaseArtifact writeImage(const fs::path& root) {
  std::ofstream out(root / kImageName, std::ios::binary);
  base::Sha256 digest;
  // One buffer is reused for all 256 pieces, so the whole image is not held in memory.
  std::string piece(1024 * 1024, '\0');
  for (std::int64_t offset = 0; offset < kImageBytes; offset += static_cast<std::int64_t>(piece.size())) {
    for (std::size_t index = 0; index < piece.size(); index += 64) piece[index] = static_cast<char>(offset / 4096 + index);
    out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The digest takes the same bytes as the file, so the artifact describes the image without
    // reading it back. The stream closes on return, before the server is started.
    digest.update(piece);
  }
  return {kImageName, kImageBytes, base::hexEncode(digest.finish())};
}

size_t writeToFile(char* data, size_t size, size_t count, void* file) {
  // fwrite returns whole items, and libcurl expects bytes. A result short of what was delivered
  // makes libcurl abort the transfer with a write error.
  return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

// One GET of `url` into `destination` with libcurl's defaults, the test CA and the connect-to entry.
void bareDownload(const std::string& url, const fs::path& destination, const fs::path& caFile,
                  const std::string& connectTo) {
  FILE* file = std::fopen(destination.c_str(), "wb");
  CURL* easy = curl_easy_init();
  curl_slist* connect = curl_slist_append(nullptr, connectTo.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
  // Connects to the entry's address while the URL keeps its host name, which is still the name the
  // certificate is checked against.
  curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeToFile);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
  CURLcode result = curl_easy_perform(easy);
  // libcurl uses the list during the transfer without copying it, so it is freed only after
  // perform.
  curl_slist_free_all(connect);
  curl_easy_cleanup(easy);
  // Closing comes before the result check, so the file is closed on a failed transfer too, and the
  // final flush of its buffer counts in the measured time.
  std::fclose(file);
  if (result != CURLE_OK) throw std::runtime_error(std::string("bare download failed: ") + curl_easy_strerror(result));
}

int run() {
  // Declared before the server and so destroyed after it; the server's root, home, certificates
  // and log are all in this folder.
  tessel::testing::TemporaryFolder folder;
  fs::create_directories(folder.path() / "root");
  fs::create_directories(folder.path() / "home");
  update::TesselReleaseArtifact image = writeImage(folder.path() / "root");
  auto hosts = standins::release::testing::releaseServerHosts();
  auto certificates = tessel::testing::makeTestCertificateFiles(folder.path() / "tls", hosts);
  standins::release::testing::ReleaseServerProcess server(folder.path() / "home", folder.path() / "root",
                                                          certificates, folder.path() / "server.log");
  update::TesselReleaseDownload download{
      {Environment::test, "Tessel Test", std::string(40, '0'),
       *base::parseUrl(config::expectedServerOrigin(Environment::test)), "1.0.0"},
      {}};
  download.configuration.session = {certificates.caFile, server.connectTo()};
  std::string url = config::expectedServerOrigin(Environment::test).data() + std::string("/") + kImageName;

  std::vector<double> ours;
  std::vector<double> bare;
  // The two transfers alternate, so a change in the machine's load during the run tends to touch
  // both medians.
  for (int round = 0; round < kRounds; ++round) {
    fs::path staging = folder.path() / "staging";
    // Each round starts with a new, empty staging folder; making and removing it stays off the
    // clock.
    config::TesselPrivateFiles::createPrivateDirectory(staging);
    ours.push_back(timeOnce([&] { download.download(image, staging, [](double) {}); }));
    fs::remove_all(staging);
    bare.push_back(timeOnce([&] {
      bareDownload(url, folder.path() / "bare.dmg", certificates.caFile, server.connectTo(hosts[1]));
    }));
    // Removed so that every bare transfer creates its file anew, as the release download does in
    // its new folder.
    fs::remove(folder.path() / "bare.dmg");
  }
  server.stop();
  std::printf("release download of 256 MiB (hashed, verified, flushed) against a bare libcurl GET:\n");
  // With 3 rounds each median is the second fastest, so one slow transfer on either side does not
  // move the ratio.
  printRatio("release download / bare request", median(ours) / median(bare), "x");
  return 0;
}

}  // namespace
}  // namespace tessel::bench

int main() {
  try {
    return tessel::bench::run();
  } catch (const std::exception& error) {
    // An exception from the setup or from either transfer ends here with status 1 and no ratio
    // printed.
    std::fprintf(stderr, "release_download_bench: %s\n", error.what());
    return 1;
  }
}
