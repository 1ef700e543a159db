#pragma once

#include <filesystem>
#include <string>

namespace tessel::bundle {

// The bytes of `program` signed ad hoc with `identifier` (designated requirement
// `identifier "<identifier>"`); a signature it already carries is replaced. The signing happens
// on a hidden scratch copy in `scratchFolder`, removed on every path. Throws
// platform::CodeSigningError or std::system_error.
std::string signedProgram(const std::filesystem::path& program, const std::string& identifier,
                          const std::filesystem::path& scratchFolder);

// Makes the main executable at `target` hold the code of `program` unless it already does
// (signed or not; the signature is the seal's business). Returns true when it was written.
bool placeMainExecutable(const std::filesystem::path& program, const std::filesystem::path& target);

// Seals `bundle`: its main executable (Contents/MacOS/<CFBundleExecutable>) signed with
// `identifier` over a seal of every other entry. A bundle that already verifies strictly (and
// deeply) that way is left untouched. Sign the helpers first: the seal holds their signed bytes.
void sealBundle(const std::filesystem::path& bundle, const std::string& identifier);

}  // namespace tessel::bundle
