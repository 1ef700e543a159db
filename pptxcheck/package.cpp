/*
 * Opens a presentation as a ZIP archive, indexes its files by name and hands out parts parsed as
 * XML. The names and the number of entries are checked before a Package exists, so later lookups
 * can rely on a name standing for one entry. xml finds the entry, bounds its size and charges it
 * to a running total, and relationships is built on top of it. The libzip handle has one owner and
 * is released by close, which reports a failure, or by the destructor, which does not.
 */
#include "pptxcheck/package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <set>

#include "pptxcheck/messages.h"
#include "pptxcheck/part_path.h"
#include "pptxcheck/quote.h"
#include "pptxcheck/regular_file.h"

namespace tessel::pptxcheck {
namespace {

// Serves libzip calls that return a bare code. The text belongs to `error`, so the Error is made
// before fini releases it.
Error zipError(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  Error failure(zip_error_strerror(&error));
  zip_error_fini(&error);
  return failure;
}

// The archive of the regular file at `path`, read-only and without libzip's consistency check,
// so that duplicate names reach the index below.
zip_t* openArchive(const std::string& path) {
  ReadableFile file = openRegularFile(path);
  // The duplicate gives the stream a descriptor of its own, which stays open after `file` is
  // closed.
  int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) throw systemError("dup", path, errno);
  std::optional<Error> closeFailure = file.close();
  if (closeFailure) {
    ::close(fd);
    throw *closeFailure;
  }
  FILE* stream = ::fdopen(fd, "rb");
  if (!stream) {
    // Saved first because close may change errno.
    int code = errno;
    ::close(fd);
    throw systemError("fdopen", path, code);
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
  if (!source) {
    // Ownership moves step by step: without a source the stream is closed here, afterwards freeing
    // the source closes it, and an opened archive owns the source.
    std::fclose(stream);
    Error failure(zip_error_strerror(&error));
    zip_error_fini(&error);
    throw failure;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    Error failure(zip_error_strerror(&error));
    zip_error_fini(&error);
    throw failure;
  }
  zip_error_fini(&error);
  return archive;
}

// Folders are marked by a trailing slash or by the directory bit of the mode their maker wrote.
bool isFolder(zip_t* archive, zip_uint64_t index, std::string_view name) {
  if (name.ends_with('/')) return true;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  switch (system) {
    case ZIP_OPSYS_UNIX:
    case ZIP_OPSYS_OS_X:
      // The Unix mode sits in the upper 16 bits: 0x41ED0000 shifts to 0x41ED, octal 040755, a
      // directory.
      return S_ISDIR(attributes >> 16);
    case ZIP_OPSYS_DOS:
    case ZIP_OPSYS_WINDOWS_NTFS:
    case ZIP_OPSYS_VFAT:
      return (attributes & 0x10) != 0;
    default:
      return false;
  }
}

std::string asciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool isAmbiguousName(std::string_view name) {
  return name != cleanPath(name) || name.find('\\') != std::string_view::npos ||
         name.starts_with('/') || name.starts_with("../");
}

std::optional<Error> closeArchive(zip_t* archive) {
  if (zip_close(archive) == 0) return std::nullopt;
  // The text is taken before the handle goes. A failed zip_close leaves the archive open, so it
  // has to be discarded here.
  Error failure(zip_strerror(archive));
  zip_discard(archive);
  return failure;
}

}  // namespace

Package Package::open(const std::string& path) {
  zip_t* archive = nullptr;
  try {
    archive = openArchive(path);
  } catch (const Error& error) {
    throw wrap(kOpenZip, error);
  }
  std::map<std::string, std::uint64_t> parts;
  std::set<std::string> foldedNames;
  zip_int64_t entries = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    // Counting starts at 0, so exactly kZipEntryLimit entries pass. Folders count too, as they are
    // skipped further down.
    if (static_cast<std::size_t>(i) >= kZipEntryLimit) {
      zip_discard(archive);
      throw wrap(kOpenZip, Error(kTooManyZipEntries));
    }
    auto index = static_cast<zip_uint64_t>(i);
    // The raw flag gives the stored bytes without converting them to another character set.
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    std::string name = raw ? raw : "";
    if (isFolder(archive, index, name)) continue;
    // With case folded, "ppt/A.xml" and "ppt/a.xml" clash, although the index keeps the original
    // spelling.
    if (isAmbiguousName(name) || !foldedNames.insert(asciiLower(name)).second) {
      throwJoined({closeArchive(archive), Error(withQuoted(kAmbiguousZipPart, name))});
    }
    parts.emplace(std::move(name), index);
  }
  return Package(archive, std::move(parts));
}

Package::Package(zip* archive, std::map<std::string, std::uint64_t> parts)
    : archive_(archive),
      parts_(parts.begin(), parts.end()),
      names_(std::make_unique<XmlNamePool>()) {}

Package::Package(Package&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)),
      parts_(std::move(other.parts_)),
      xmlBytes_(other.xmlBytes_),
      names_(std::move(other.names_)) {}

Package::~Package() {
  if (archive_) zip_discard(archive_);
}

std::optional<Error> Package::close() {
  if (!archive_) return std::nullopt;
  return closeArchive(std::exchange(archive_, nullptr));
}

bool Package::holds(std::string_view part) const { return parts_.find(part) != parts_.end(); }

std::vector<std::string> Package::partNames() const {
  std::vector<std::string> names;
  for (const auto& [name, index] : parts_) names.push_back(name);
  return names;
}

std::string Package::readPart(std::uint64_t index) {
  zip_file_t* entry = zip_fopen_index(archive_, index, 0);
  if (!entry) throw Error(zip_strerror(archive_));
  std::string content;
  std::optional<Error> readFailure;
  char block[65536];
  while (content.size() <= kXmlPartLimit) {
    // At the limit this still asks for one byte, so an overlong part ends at kXmlPartLimit + 1
    // bytes, enough for xml to refuse it without unpacking the rest.
    std::size_t want = std::min<std::size_t>(sizeof block, kXmlPartLimit + 1 - content.size());
    zip_int64_t got = zip_fread(entry, block, want);
    if (got < 0) {
      readFailure = Error(zip_file_strerror(entry));
      break;
    }
    if (got == 0) break;
    content.append(block, static_cast<std::size_t>(got));
  }
  std::optional<Error> closeFailure;
  // The entry is closed even after a failed read, and both failures are reported together.
  if (int code = zip_fclose(entry); code != 0) closeFailure = zipError(code);
  throwJoined({readFailure, closeFailure});
  return content;
}

XmlNode Package::xml(std::string_view part) {
  auto found = parts_.find(part);
  if (found == parts_.end()) throw Error(withQuoted(kMissingXmlPart, part));
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_, found->second, 0, &stat) != 0) throw Error(zip_strerror(archive_));
  // The declared size allows an early refusal before unpacking; the test after readPart judges the
  // bytes actually read.
  if ((stat.valid & ZIP_STAT_SIZE) && stat.size > kXmlPartLimit) {
    throw Error(withQuoted(kXmlPartTooLarge, part));
  }
  std::string content = readPart(found->second);
  // Repeated reads of one part count again and the total never goes down, so once it is exceeded,
  // later calls that read a part fail too.
  xmlBytes_ += static_cast<std::int64_t>(content.size());
  if (content.size() > kXmlPartLimit || xmlBytes_ > kXmlTotalLimit) {
    throw Error(kXmlLimitExceeded);
  }
  return parseXml(content, part, *names_);
}

std::map<std::string, Relationship> Package::relationships(std::string_view part) {
  std::string relationshipPart = relationshipPartName(part);
  // A part may have no relationships file, so this is an empty answer and not an error.
  if (!holds(relationshipPart)) return {};
  return relationshipsOf(xml(relationshipPart), part);
}

}  // namespace tessel::pptxcheck
