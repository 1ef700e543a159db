#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/bundle_seal.h"
#include "platform/code_requirement.h"
#include "platform/code_signing_error.h"
#include "platform/signature_trailer.h"

namespace tessel::platform {

// The ad hoc code signature of this system. A signed executable is its ELF bytes followed by a
// signature trailer (signature_trailer.h) that holds the SHA-256 of those bytes; the signature of
// a bundle's main executable also holds the SHA-256 of the bundle's seal (bundle_seal.h), the
// digest of every other entry.

// How to sign.
struct SigningOptions {
  std::string identifier;
  // The designated requirement; none gives `identifier "<identifier>"`, followed by
  // ` and certificate leaf = H"<leaf>"` when certificateLeaf is set.
  std::optional<std::string> requirement = std::nullopt;
  std::optional<std::string> certificateLeaf = std::nullopt;
  // Replace an existing signature; without it a signed file is refused.
  bool force = false;

  bool operator==(const SigningOptions&) const = default;
};

// Signs the ELF file at path in place (atomically, keeping its mode), or, for a bundle folder,
// first writes its seal (every entry but the main executable and the seal itself) and then
// signs its main executable, Contents/MacOS/<CFBundleExecutable>, covering the seal. Sign a
// bundle's helpers before the bundle: the seal holds their signed bytes. Returns the signature
// written; throws CodeSigningError or std::system_error.
CodeSignature signCode(const std::filesystem::path& path, const SigningOptions& options);

// The signature trailer of the file at path (a bundle: its main executable) as written, without
// checking that the code matches it. Throws CodeSigningError when there is none or it is
// malformed, std::system_error when the file cannot be read.
CodeSignature readCodeSignature(const std::filesystem::path& path);

// The outcome of a verification, as codesign's exit status tells it.
enum class SignatureVerdict { valid, invalid, requirementUnmet };

struct VerifyOptions {
  // Also verify every executable file in the bundle's Contents/MacOS and Contents/Helpers.
  bool deep = false;
  // Also refuse unlisted or missing seal entries, links leading out of the bundle, and bytes
  // after the end of the ELF image.
  bool strict = false;
  // For a descriptor whose signature covers a seal: the bundle that seal belongs to. (A path
  // finds its bundle from its own place.)
  std::optional<std::filesystem::path> bundle = std::nullopt;

  bool operator==(const VerifyOptions&) const = default;
};

struct SignatureCheck {
  SignatureVerdict verdict = SignatureVerdict::invalid;
  // Why the check failed, or "valid on disk"; one line, for a person.
  std::string detail;
  // The executable whose signature was checked (a bundle's main executable).
  std::filesystem::path executable;
  // The signature read, when one was found and parsed.
  std::optional<CodeSignature> signature = std::nullopt;

  bool operator==(const SignatureCheck&) const = default;
};

// Verifies the code at path: an executable, or a bundle folder (its main executable and seal).
// Once the signature is valid, the code must satisfy requirement, or without one its own
// designated requirement. Never throws for what it finds on disk: an unreadable file is an
// invalid verdict.
SignatureCheck verifyCode(const std::filesystem::path& path,
                          const std::optional<Requirement>& requirement,
                          const VerifyOptions& options = {});

// Verifies the code read from an open descriptor (whole content, read with pread so its offset
// stays) — the launcher checks the very file it then executes through the same descriptor.
SignatureCheck verifyCode(int fd, const std::optional<Requirement>& requirement,
                          const VerifyOptions& options = {});

// The platform's static-code check: a strict verification against a requirement.
class CodeSigning {
 public:
  virtual ~CodeSigning() = default;
  // True when the code at path is validly signed and satisfies requirement.
  virtual bool isValid(const std::filesystem::path& path, const Requirement& requirement) const = 0;
  // True when the code read from fd is validly signed and satisfies requirement.
  virtual bool isValid(int fd, const Requirement& requirement) const = 0;
};

// The Linux implementation: verifyCode with strict checks.
class LinuxCodeSigning : public CodeSigning {
 public:
  bool isValid(const std::filesystem::path& path, const Requirement& requirement) const override;
  bool isValid(int fd, const Requirement& requirement) const override;
};

// True when path names a bundle folder ("<X>.app", or any folder holding Contents/Info.plist),
// which verifyCode and signCode treat as the bundle rather than a file.
bool isBundlePath(const std::filesystem::path& path);

// Contents/MacOS/<CFBundleExecutable> of a bundle; throws CodeSigningError when its Info.plist
// cannot be read or names no plain executable file name.
std::filesystem::path bundleMainExecutable(const std::filesystem::path& bundle);

}  // namespace tessel::platform
