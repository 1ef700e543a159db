/*
 * Finds how far an ELF file's own contents reach by taking the furthest end among its header, its
 * program and section tables, its segments and its sections. A bounds-checked reader is set to the
 * file's byte order before it reads a field, and each table, segment or section range then passes
 * through one check that either refuses it or moves the end forward. A single unreadable field or
 * range that does not fit ends the search with none.
 */
#include "platform/elf_extent.h"

#include <algorithm>

namespace tessel::platform {
namespace {

// Reads the integers of an ELF image in its own byte order, refusing reads past its end.
class ElfReader {
 public:
  explicit ElfReader(std::string_view bytes) : bytes_(bytes) {}

  bool bigEndian = false;

  // The highest-order byte is taken first, so little-endian reads run backwards: bytes 34 12 at
  // size 2 give 0x1234. The size is compared with what remains after the offset, because offset +
  // size could wrap.
  std::optional<std::uint64_t> read(std::uint64_t offset, int size) const {
    if (offset > bytes_.size() || bytes_.size() - offset < static_cast<std::uint64_t>(size)) {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < size; ++i) {
      auto byte = static_cast<unsigned char>(bytes_[offset + (bigEndian ? i : size - 1 - i)]);
      value = (value << 8) | byte;
    }
    return value;
  }

 private:
  std::string_view bytes_;
};

}  // namespace

std::optional<std::uint64_t> elfImageEnd(std::string_view elf) {
  // 52 bytes is a whole 32-bit header; a 64-bit one is longer, and its later fields rely on the
  // reader's own bounds.
  if (elf.size() < 52 || !elf.starts_with(kElfMagic)) return std::nullopt;
  bool is64 = elf[4] == 2;
  if (elf[4] != 1 && !is64) return std::nullopt;
  if (elf[5] != 1 && elf[5] != 2) return std::nullopt;
  ElfReader r(elf);
  r.bigEndian = elf[5] == 2;
  int word = is64 ? 8 : 4;
  auto phoff = r.read(is64 ? 0x20 : 0x1c, word);
  auto shoff = r.read(is64 ? 0x28 : 0x20, word);
  auto ehsize = r.read(is64 ? 0x34 : 0x28, 2);
  auto phentsize = r.read(is64 ? 0x36 : 0x2a, 2);
  auto phnum = r.read(is64 ? 0x38 : 0x2c, 2);
  auto shentsize = r.read(is64 ? 0x3a : 0x2e, 2);
  auto shnum = r.read(is64 ? 0x3c : 0x30, 2);
  if (!phoff || !shoff || !ehsize || !phentsize || !phnum || !shentsize || !shnum) {
    return std::nullopt;
  }
  // Offsets come from the file; each sum is checked against the size before it can overflow.
  const std::uint64_t size = elf.size();
  if (*ehsize > size) return std::nullopt;
  std::uint64_t end = *ehsize;
  // In a 100-byte file, offset 90 with length 20 fails because only 10 bytes remain; length 10
  // moves the end to 100.
  auto extend = [&](std::uint64_t offset, std::uint64_t length) {
    if (offset > size || length > size - offset) return false;
    end = std::max(end, offset + length);
    return true;
  };
  if (*shoff != 0 && *shnum == 0) {
    // Extended numbering: the count lives in the first section header's size.
    shnum = r.read(*shoff + (is64 ? 32 : 20), word);
    if (!shnum || *shnum > size) return std::nullopt;
  }
  if (*phnum > 0 && !extend(*phoff, *phnum * *phentsize)) return std::nullopt;
  if (*shnum > 0 && !extend(*shoff, *shnum * *shentsize)) return std::nullopt;
  for (std::uint64_t i = 0; i < *phnum; ++i) {
    std::uint64_t at = *phoff + i * *phentsize;
    auto offset = r.read(at + (is64 ? 8 : 4), word);
    auto filesz = r.read(at + (is64 ? 32 : 16), word);
    if (!offset || !filesz || !extend(*offset, *filesz)) return std::nullopt;
  }
  // A section of this type (SHT_NOBITS, such as .bss) has a length in memory but no bytes in the
  // file, so its range must not count.
  constexpr std::uint64_t kNoBits = 8;
  for (std::uint64_t i = 0; i < *shnum; ++i) {
    std::uint64_t at = *shoff + i * *shentsize;
    auto type = r.read(at + 4, 4);
    auto offset = r.read(at + (is64 ? 24 : 16), word);
    auto length = r.read(at + (is64 ? 32 : 20), word);
    if (!type || !offset || !length) return std::nullopt;
    if (*type != kNoBits && !extend(*offset, *length)) return std::nullopt;
  }
  return end;
}

}  // namespace tessel::platform
