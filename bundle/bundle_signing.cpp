#include "bundle/bundle_signing.h"

#include <sys/stat.h>

#include <optional>
#include <system_error>

#include "base/sha256.h"
#include "base/uuid.h"
#include "bundle/bundle_files.h"
#include "platform/atomic_file.h"
#include "platform/code_signing.h"

namespace tessel::bundle {
namespace {

namespace fs = std::filesystem;

// A file that is removed when the value goes away.
class ScratchFile {
 public:
  explicit ScratchFile(fs::path path) : path_(std::move(path)) {}
  ~ScratchFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The cdhash a signature of `program` carries: the digest of its ELF bytes, whether or not it
// is signed already.
std::string codeDigest(const fs::path& program) {
  try {
    return platform::readCodeSignature(program).cdhash;
  } catch (const platform::CodeSigningError&) {
    return base::sha256Hex(readWholeFile(program));
  }
}

}  // namespace

std::string signedProgram(const fs::path& program, const std::string& identifier,
                          const fs::path& scratchFolder) {
  std::string bytes = readWholeFile(program);
  fs::create_directories(scratchFolder);
  ScratchFile scratch(scratchFolder /
                      ("." + program.filename().string() + ".signing." + base::makeUuid()));
  platform::writeFileAtomically(scratch.path(), bytes, {.mode = 0700, .syncToDisk = false});
  platform::signCode(scratch.path(), {.identifier = identifier, .force = true});
  return readWholeFile(scratch.path());
}

bool placeMainExecutable(const fs::path& program, const fs::path& target) {
  // Only an intact signature tells the code in place; anything else is replaced.
  auto current = platform::verifyCode(target, std::nullopt);
  if (current.verdict == platform::SignatureVerdict::valid && current.signature &&
      current.signature->cdhash == codeDigest(program)) {
    return false;
  }
  return writeFileIfChanged(target, readWholeFile(program), 0755);
}

void sealBundle(const fs::path& bundle, const std::string& identifier) {
  auto check = platform::verifyCode(bundle, platform::identifierRequirement(identifier),
                                    {.deep = true, .strict = true});
  if (check.verdict == platform::SignatureVerdict::valid) return;
  platform::signCode(bundle, {.identifier = identifier, .force = true});
}

}  // namespace tessel::bundle
