/*
 * Signs ELF executables and bundles, and verifies them again. Signing hashes the ELF bytes and
 * appends a trailer with that digest; for a bundle it first writes the seal, whose digest goes
 * into the main executable's trailer. Verification follows the same chain backwards: the trailer
 * vouches for the ELF bytes and for the seal, and the seal for the other entries of the bundle.
 * Problems found on the way travel as Failure texts, which concluded turns into a verdict after
 * testing the requirement. Under deep checks the seal check calls the file check again for nested
 * executables.
 */
#include "platform/code_signing.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

#include "base/json.h"
#include "base/sha256.h"
#include "platform/atomic_file.h"
#include "platform/code_file.h"
#include "platform/elf_extent.h"
#include "platform/file_descriptor.h"
#include "platform/guarded_read.h"
#include "platform/info_plist.h"
#include "platform/main_bundle.h"

namespace tessel::platform {
namespace {

namespace fs = std::filesystem;

// Why a check failed; none when it passed.
using Failure = std::optional<std::string>;

constexpr std::size_t kMaxSealBytes = 64 * 1024 * 1024;
constexpr const char* kNotSigned = "code object is not signed at all";

// The main executable's name relative to the bundle, as the seal names entries.
std::string mainExecutableName(const fs::path& bundle) {
  // Purely lexical: for /a/X.app with the executable "run" this gives "Contents/MacOS/run".
  return bundleMainExecutable(bundle).lexically_relative(bundle).generic_string();
}

// ---- Verification ------------------------------------------------------------------------------

struct ContentCheck {
  // Set whenever failure is not: a path that ends without a parsed signature records a failure.
  // Callers dereference it on that basis.
  std::optional<CodeSignature> signature;
  Failure failure;
};

// Checks the signed bytes themselves: a trailer, well formed, matching the ELF bytes, and
// under strict checks nothing past the ELF image.
ContentCheck checkContent(std::string_view content, bool strict) {
  ContentCheck check;
  try {
    auto parts = splitSignedContent(content);
    if (!parts) return {std::nullopt, kNotSigned};
    // Stored before the remaining checks, so a result that fails them can still show which
    // signature was found.
    check.signature = parseSignatureJson(parts->json);
    if (!parts->elf.starts_with(kElfMagic)) return {check.signature, "not an ELF executable"};
    if (base::sha256Hex(parts->elf) != check.signature->cdhash) {
      check.failure = "invalid signature (code or signature have been modified)";
    } else if (strict) {
      // The digest covers whatever precedes the trailer, including data appended to the image
      // before signing, so strict checks compare the image's own end with the signed length.
      auto end = elfImageEnd(parts->elf);
      if (!end) {
        check.failure = "malformed ELF image";
      } else if (*end < parts->elf.size()) {
        check.failure = "extra bytes after the ELF image";
      }
    }
  } catch (const CodeSigningError& error) {
    check.failure = std::string("malformed signature: ") + error.what();
  }
  return check;
}

// Declared early because checkSeal and this function call each other when nested code has a seal
// of its own.
Failure checkFileAt(const fs::path& path, const VerifyOptions& options);

// Checks a bundle's seal against the digest in its main executable's signature, then (deep)
// every other executable in Contents/MacOS and Contents/Helpers.
Failure checkSeal(const fs::path& bundle, const std::string& resourcesDigest,
                  const VerifyOptions& options) {
  try {
    std::string mainExecutable = mainExecutableName(bundle);
    struct stat st;
    // lstat does not follow links, so a link to a folder is refused here as well.
    if (::lstat((bundle / kSealFolder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return "code seal folder is missing or not a folder";
    }
    std::string sealText = readGuarded(
        bundle / kCodeResourcesPath,
        [](const struct stat& seal) {
          if (!S_ISREG(seal.st_mode)) throw CodeSigningError("seal is not a regular file");
        },
        kMaxSealBytes);
    // The digest is compared before parsing, so parseSeal gets just the text that the main
    // executable's signature covers.
    if (base::sha256Hex(sealText) != resourcesDigest) return "code seal has been modified";
    SealEntries listed = parseSeal(sealText);
    // The main executable is left out because it holds the seal's digest: listing its bytes in the
    // seal would make each depend on the other.
    SealEntries actual = bundleEntries(bundle, mainExecutable);
    if (Failure failure = compareSeal(listed, actual, options.strict)) return failure;
    if (!options.deep) return std::nullopt;
    for (const auto& [name, entry] : actual) {
      bool nested = name.starts_with("Contents/MacOS/") || name.starts_with("Contents/Helpers/");
      // One execute bit of any class is enough: 0755 & 0111 is 0111 and is checked, while 0644 &
      // 0111 is 0 and is skipped.
      if (!nested || entry.type != "file" || (entry.mode & 0111) == 0) continue;
      if (Failure failure = checkFileAt(bundle / name, options)) {
        // Each level adds its own prefix, so a failure deep inside nested bundles reads as the
        // path that leads to it.
        return "nested code is invalid: " + name + ": " + *failure;
      }
    }
    return std::nullopt;
  } catch (const std::exception& error) {
    return std::string("code seal cannot be checked: ") + error.what();
  }
}

// The bundle whose main executable `executable` is, for a signature that covers a seal.
std::optional<fs::path> sealingBundleOf(const fs::path& executable) {
  // Made absolute and normal so that the comparison with the bundle's main executable below does
  // not fail over spelling, such as a "./" in the path.
  fs::path absolute = fs::absolute(executable).lexically_normal();
  auto bundle = bundleContainingExecutable(absolute);
  if (!bundle || absolute.parent_path().filename() != "MacOS") return std::nullopt;
  try {
    // A helper that lies beside the main executable in Contents/MacOS ends here: it is checked as
    // a plain file, without the bundle.
    if (bundleMainExecutable(*bundle) != absolute) return std::nullopt;
  } catch (const CodeSigningError&) {
    // Not an error yet: if the signature does cover a seal, checkCodeAndSeal reports that no
    // bundle is known.
    return std::nullopt;
  }
  return bundle;
}

SignatureCheck concluded(fs::path executable, ContentCheck content,
                         const std::optional<Requirement>& requirement) {
  // The verdict starts out as invalid, so the content failure path has to fill in just the detail.
  SignatureCheck check;
  check.executable = std::move(executable);
  check.signature = std::move(content.signature);
  if (content.failure) {
    check.detail = *content.failure;
    return check;
  }
  // A designated requirement that does not parse was refused with the signature already.
  Requirement wanted = requirement ? *requirement : parseRequirement(check.signature->requirement);
  // Reached with intact content alone, so requirementUnmet means the code is unmodified but is not
  // the code that was asked for.
  if (!satisfiesRequirement(*check.signature, wanted)) {
    check.verdict = SignatureVerdict::requirementUnmet;
    check.detail = (requirement ? "failed to satisfy the requirement "
                                : "failed to satisfy its designated requirement ") +
                   wanted.text();
    return check;
  }
  check.verdict = SignatureVerdict::valid;
  check.detail = "valid on disk";
  return check;
}

// Checks signed content and, when its signature covers a seal, that seal in `bundle`.
ContentCheck checkCodeAndSeal(std::string_view content, const std::optional<fs::path>& bundle,
                              const VerifyOptions& options) {
  ContentCheck check = checkContent(content, options.strict);
  // The seal digest is used after the signed bytes have passed. A signature without one belongs to
  // a plain executable and is finished here.
  if (check.failure || !check.signature->resources) return check;
  if (!bundle) {
    check.failure = "code covers a bundle seal but no bundle is known";
  } else {
    check.failure = checkSeal(*bundle, *check.signature->resources, options);
  }
  return check;
}

ContentCheck checkExecutableFile(const fs::path& path, bool followLink,
                                 const std::optional<fs::path>& bundle,
                                 const VerifyOptions& options) {
  // The file is read once and checked from memory, so the trailer and the ELF bytes come from the
  // same read.
  std::string content;
  try {
    FileDescriptor fd = openCode(path, followLink);
    content = readDescriptor(fd.get(), path.string());
  } catch (const std::exception& error) {
    // Turning the exception into a failure keeps verifyCode's promise not to throw for an
    // unreadable file.
    return {std::nullopt, error.what()};
  }
  return checkCodeAndSeal(content, bundle, options);
}

Failure checkFileAt(const fs::path& path, const VerifyOptions& options) {
  // Links are not followed for nested code: a link in its place fails to open and counts as a
  // failure.
  return checkExecutableFile(path, false, sealingBundleOf(path), options).failure;
}

// ---- Signing -----------------------------------------------------------------------------------

CodeSignature signFile(const fs::path& file, const SigningOptions& options,
                       const std::string& requirement, std::optional<std::string> resources) {
  FileDescriptor fd = openCode(file, false);
  std::string content = readDescriptor(fd.get(), file.string());
  struct stat st;
  // Taken from the open descriptor, so the mode belongs to the same file as the bytes just read.
  if (::fstat(fd.get(), &st) != 0) throwErrno("fstat", file);
  fd.close();

  // A view into content, which must stay unchanged until signedBytes has been built.
  std::string_view elf = content;
  if (auto parts = splitSignedContent(content)) {
    if (!options.force) throw CodeSigningError(file.string() + " is already signed");
    // Called for its exception: even with force, a malformed trailer stops the signing instead of
    // being replaced.
    parseSignatureJson(parts->json);
    // Dropping the old trailer means signing again replaces it rather than adding a second one:
    // for 900 ELF bytes and a 100-byte trailer, 900 bytes are hashed and kept.
    elf = parts->elf;
  }
  if (!elf.starts_with(kElfMagic)) throw CodeSigningError(file.string() + " is not an ELF file");

  CodeSignature signature{.format = std::string(kSignatureFormat),
                          .identifier = options.identifier,
                          .requirement = requirement,
                          .cdhash = base::sha256Hex(elf),
                          .resources = std::move(resources),
                          .certificateLeaf = std::nullopt};
  if (options.certificateLeaf) signature.certificateLeaf = normalizedHex(*options.certificateLeaf);
  std::string signedBytes = std::string(elf) + trailerFor(signature);
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100755 becomes
  // 0755.
  writeFileAtomically(file, signedBytes, {.mode = static_cast<mode_t>(st.st_mode & 07777)});
  return signature;
}

std::string sealBundle(const fs::path& bundle) {
  std::string mainExecutable = mainExecutableName(bundle);
  struct stat st;
  // Checked before anything is written, so a bundle without its main executable gets no seal.
  if (::lstat((bundle / mainExecutable).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw CodeSigningError(bundle.string() + " has no main executable file " + mainExecutable);
  }
  // The final newline is part of the text that is hashed below; verification hashes the file as
  // read, so both must cover the same bytes.
  std::string text = base::writeJson(sealJson(bundleEntries(bundle, mainExecutable))) + "\n";
  fs::path folder = bundle / kSealFolder;
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) throwErrno("mkdir", folder);
  // EEXIST is also what mkdir reports for a file or a link of that name, so the type is tested
  // separately.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw CodeSigningError(folder.string() + " is not a folder");
  }
  writeFileAtomically(bundle / kCodeResourcesPath, text, {.mode = 0644});
  return base::sha256Hex(text);
}

fs::path withoutTrailingSeparator(const fs::path& path) {
  // "/a/X.app/" has an empty file name and becomes "/a/X.app", which gives extension() its ".app"
  // back. The root "/" has no relative part, which ends the loop where parent_path would return
  // "/" forever.
  fs::path result = path;
  while (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
  return result;
}

}  // namespace

CodeSignature signCode(const fs::path& path, const SigningOptions& options) {
  // The options are checked before the disk is touched, so a bad identifier, requirement or leaf
  // leaves the files unchanged.
  Requirement requirement;
  if (options.requirement) {
    requirement = parseRequirement(*options.requirement);
  } else {
    requirement = identifierRequirement(options.identifier);
  }
  if (!isValidIdentifier(options.identifier)) {
    throw CodeSigningError("invalid identifier \"" + options.identifier + "\"");
  }
  if (options.certificateLeaf) {
    auto leaf = normalizedHex(*options.certificateLeaf);
    if (!leaf) throw CodeSigningError("a certificate leaf must be hexadecimal digits");
    // An explicit requirement is kept as given; the leaf is then recorded in the signature without
    // becoming a clause.
    if (!options.requirement) {
      requirement.clauses.push_back({RequirementClause::Kind::certificateLeaf, *leaf});
    }
  }
  fs::path target = withoutTrailingSeparator(path);
  if (!isBundlePath(target)) return signFile(target, options, requirement.text(), std::nullopt);
  // The seal comes first because its digest is part of the signature written next. A later change
  // to a sealed entry calls for signing the bundle again.
  std::string resources = sealBundle(target);
  return signFile(bundleMainExecutable(target), options, requirement.text(), resources);
}

CodeSignature readCodeSignature(const fs::path& path) {
  fs::path target = withoutTrailingSeparator(path);
  fs::path executable = isBundlePath(target) ? bundleMainExecutable(target) : target;
  // Follows a link at the end of the path, unlike signFile, which refuses one.
  FileDescriptor fd = openCode(executable, true);
  std::string content = readDescriptor(fd.get(), executable.string());
  auto parts = splitSignedContent(content);
  if (!parts) throw CodeSigningError(executable.string() + ": " + kNotSigned);
  return parseSignatureJson(parts->json);
}

SignatureCheck verifyCode(const fs::path& path, const std::optional<Requirement>& requirement,
                          const VerifyOptions& options) {
  fs::path target = withoutTrailingSeparator(path);
  if (!isBundlePath(target)) {
    // A link given as the path itself is followed, but its bundle is looked up from the path as
    // given, not from the link's target.
    return concluded(target, checkExecutableFile(target, true, sealingBundleOf(target), options),
                     requirement);
  }
  fs::path executable;
  try {
    executable = bundleMainExecutable(target);
  } catch (const CodeSigningError& error) {
    return concluded(target, {std::nullopt, error.what()}, requirement);
  }
  ContentCheck content = checkExecutableFile(executable, false, target, options);
  // A main executable signed on its own can pass the content check, yet its signature says nothing
  // about the other entries, so for a bundle the seal digest is mandatory.
  if (!content.failure && !content.signature->resources) content.failure = "bundle is not sealed";
  return concluded(executable, std::move(content), requirement);
}

SignatureCheck verifyCode(int fd, const std::optional<Requirement>& requirement,
                          const VerifyOptions& options) {
  // A descriptor has no path, so this text stands for the file in errors and in the result's
  // executable field.
  std::string name = "descriptor " + std::to_string(fd);
  std::string content;
  try {
    content = readDescriptor(fd, name);
  } catch (const std::exception& error) {
    return concluded(name, {std::nullopt, error.what()}, requirement);
  }
  return concluded(name, checkCodeAndSeal(content, options.bundle, options), requirement);
}

bool LinuxCodeSigning::isValid(const fs::path& path, const Requirement& requirement) const {
  // deep stays off, so signatures of nested executables are not verified one by one here.
  return verifyCode(path, requirement, {.strict = true}).verdict == SignatureVerdict::valid;
}

bool LinuxCodeSigning::isValid(int fd, const Requirement& requirement) const {
  // No bundle is passed along, so code whose signature covers a seal gets false from this
  // overload.
  return verifyCode(fd, requirement, {.strict = true}).verdict == SignatureVerdict::valid;
}

bool isBundlePath(const fs::path& path) {
  fs::path target = withoutTrailingSeparator(path);
  std::error_code error;
  // With an error code argument a missing or unreadable path gives false instead of an exception.
  if (!fs::is_directory(target, error)) return false;
  // A bundle is known by its layout, not its name: an update's trial slot is a hidden sibling
  // whose name does not end in ".app".
  return target.extension() == ".app" || fs::is_regular_file(target / "Contents" / "Info.plist", error);
}

fs::path bundleMainExecutable(const fs::path& bundle) {
  fs::path root = withoutTrailingSeparator(bundle);
  base::Json info;
  try {
    info = readInfoPlist(root / "Contents" / "Info.plist");
  } catch (const PlistError& error) {
    // Converted because verifyCode catches CodeSigningError here and turns it into an invalid
    // verdict.
    throw CodeSigningError(root.string() + ": " + error.what());
  }
  auto name = base::stringMember(info, "CFBundleExecutable");
  // The name must be a single path component, which keeps the result directly inside
  // Contents/MacOS. A NUL is refused because system calls would stop reading the path there.
  if (!name || name->empty() || *name == "." || *name == ".." ||
      name->find('/') != std::string::npos || name->find('\0') != std::string::npos) {
    throw CodeSigningError(root.string() + ": Info.plist names no main executable");
  }
  return root / "Contents" / "MacOS" / *name;
}

}  // namespace tessel::platform
