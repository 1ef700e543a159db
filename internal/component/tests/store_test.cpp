/*
 * Exercises the store on real files: each test lays out a store in a temporary folder, then asks
 * Status() or Resolve() about it. A table covers the states and their exact error texts, and a
 * second set of cases puts named pipes where the files belong. The size tests watch how many bytes
 * the process reads, to tell a refusal before reading from one after it. The table and the
 * expected digests derive from one program text, so changing that text changes them together.
 */
#include "internal/component/store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/sha256.h"
#include "base/testing/case_name.h"
#include "base/testing/temporary_folder.h"
#include "internal/component/active_pointer.h"
#include "internal/component/managed_executable.h"
#include "standins/kestrel/component_store.h"

namespace tessel::component {
namespace {

namespace fs = std::filesystem;

// Must stay above the constants that use it: globals of one source file are built in the order
// written, and the digest, its upper-case form and the case table all follow from these bytes.
const std::string kProgram = "#!/bin/true\nmanaged cloudflared\n";
const std::string kProgramSha256 = base::sha256Hex(kProgram);

// Makes missing parent folders and replaces earlier content. The stream is a temporary, so it is
// flushed and closed before the function returns and the store can read the file at once.
void writeBytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A runtime root of its own with helpers that lay out the store as the Core writes it.
class StoreWorld {
 public:
  StoreWorld() : store(NewStore(folder.path().string())) {}

  fs::path executable(const std::string& version) const {
    return store.root / "versions" / version / "cloudflared";
  }

  void writePointer(const std::string& text) const { writeBytes(store.root / "active.json", text); }

  // The arguments go into the JSON text unescaped, so a caller writes JSON escapes itself: the
  // characters 1\\0 passed here decode to the version 1\0. Calling it again replaces the pointer
  // and leaves the executables alone.
  void point(const std::string& version, const std::string& sha256 = kProgramSha256) const {
    writePointer(R"({"schema_version": 1, "component": "cloudflared", "version": ")" + version +
                 R"(", "sha256": ")" + sha256 + "\"}\n");
  }

  // The executable of `version`, holding kProgram, and the pointer naming it.
  void install(const std::string& version) const {
    writeBytes(executable(version), kProgram);
    point(version);
  }

  // An executable of `size` bytes that takes no disk space.
  void installSparse(const std::string& version, off_t size) const {
    fs::create_directories(executable(version).parent_path());
    // Truncating first and then extending with ftruncate leaves one hole of `size` bytes, which
    // reads as zeros but is not stored.
    int fd = ::open(executable(version).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    // Any 64 hexadecimal digits get the pointer past its own checks, so the outcome depends on the
    // executable's size and hash.
    point(version, std::string(64, '0'));
  }

  // Declared before `store` because members are built in this order and the store's root is taken
  // from this folder's path.
  testing::TemporaryFolder folder;
  Store store;
};

// One row of the table: `arrange` shapes a fresh, empty world, and the state and detail are what
// Status() must then give.
struct StatusCase {
  std::string name;
  std::function<void(const StoreWorld&)> arrange;
  std::string_view state;
  // The expected detail; "<root>" stands for the store's root.
  std::string detail;
};

// The root is known only once a test has made its folder, so the table holds a placeholder. Only
// the first one is replaced, and a text without it comes back unchanged.
std::string withRoot(std::string text, const fs::path& root) {
  std::size_t at = text.find("<root>");
  if (at != std::string::npos) text.replace(at, 6, root.string());
  return text;
}

// Fits only cases whose executable holds kProgram, since the digest after "got" is fixed to that
// text. `want` is given as the pointer stores it.
std::string mismatch(const std::string& want) {
  return "active cloudflared SHA-256 mismatch: got " + kProgramSha256 + ", want " + want;
}

const std::string kUpperSha256 = [] {
  std::string digits = kProgramSha256;
  // toupper is undefined for negative values other than EOF, hence the step through unsigned char.
  for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return digits;
}();

const std::vector<StatusCase> kStatusCases = {
    {"no components folder", [](const StoreWorld&) {}, kStateNotInstalled, ""},
    {"components folder without pointer",
     [](const StoreWorld& w) { fs::create_directories(w.store.root / "versions"); },
     kStateNotInstalled, ""},
    {"ready", [](const StoreWorld& w) { w.install("2024.1.0"); }, kStateReady, ""},
    {"upper-case SHA-256 in the pointer",
     [](const StoreWorld& w) {
       w.install("1.0.0");
       // Replaces the pointer that install() wrote; the file stays, so only the letter case of the
       // digest differs from the plain ready case.
       w.point("1.0.0", kUpperSha256);
     },
     kStateReady, ""},
    {"version ../x", [](const StoreWorld& w) { w.point("../x"); }, kStateBroken,
     R"(invalid cloudflared component version "../x")"},
    {"version with a slash", [](const StoreWorld& w) { w.point("1.0/bin"); }, kStateBroken,
     R"(invalid cloudflared component version "1.0/bin")"},
    {"version with a backslash", [](const StoreWorld& w) { w.point(R"(1\\0)"); }, kStateBroken,
     R"(invalid cloudflared component version "1\\0")"},
    {"version dot dot", [](const StoreWorld& w) { w.point(".."); }, kStateBroken,
     R"(invalid cloudflared component version "..")"},
    {"version blank", [](const StoreWorld& w) { w.point(" \\t"); }, kStateBroken,
     R"(invalid cloudflared component version " \t")"},
    {"version with NUL", [](const StoreWorld& w) { w.point(R"(1\u00000)"); }, kStateBroken,
     R"(invalid cloudflared component version "1\x000")"},
    {"version with surrounding blanks",
     [](const StoreWorld& w) {
       // Version 1.2.3 really is installed, so trimming the stored version would make this ready.
       // The failing lstat shows that the blanks are kept in the path.
       w.install("1.2.3");
       w.point(" 1.2.3 ");
     },
     kStateBroken, "lstat <root>/versions/ 1.2.3 /cloudflared: No such file or directory"},
    {"executable missing", [](const StoreWorld& w) { w.point("1.0.0"); }, kStateBroken,
     "lstat <root>/versions/1.0.0/cloudflared: No such file or directory"},
    {"executable is a link to a correct copy",
     [](const StoreWorld& w) {
       w.install("1.0.0");
       // The copy has the right bytes, so following the link would end in ready; the link itself
       // is the only ground for refusal.
       writeBytes(w.folder.path() / "copy", kProgram);
       // The name has to be free, as create_symlink fails on an existing entry.
       fs::remove(w.executable("1.0.0"));
       fs::create_symlink(w.folder.path() / "copy", w.executable("1.0.0"));
     },
     kStateBroken, "active cloudflared is not a regular non-symlink file"},
    {"executable is a folder",
     [](const StoreWorld& w) {
       // A folder can be opened read-only, so this case gets past the open and is refused by the
       // type check on the descriptor.
       fs::create_directories(w.executable("1.0.0"));
       w.point("1.0.0");
     },
     kStateBroken, "active cloudflared is not a regular non-symlink file"},
    {"executable of another digest",
     [](const StoreWorld& w) {
       w.install("1.0.0");
       // Well formed, so the pointer is accepted and the difference shows only after the file has
       // been hashed.
       w.point("1.0.0", std::string(64, 'a'));
     },
     kStateBroken, mismatch(std::string(64, 'a'))},
    {"SHA-256 one digit short", [](const StoreWorld& w) { w.point("1.0.0", std::string(63, 'a')); },
     kStateBroken, "cloudflared SHA-256 has invalid length"},
    {"SHA-256 not hexadecimal",
     [](const StoreWorld& w) { w.point("1.0.0", std::string(63, 'a') + "g"); }, kStateBroken,
     "cloudflared SHA-256 is invalid"},
    {"schema version 2",
     [](const StoreWorld& w) {
       w.writePointer(R"({"schema_version":2,"component":"cloudflared","version":"1","sha256":""})");
     },
     kStateBroken, "cloudflared active pointer schema/component is invalid"},
    {"another component",
     [](const StoreWorld& w) {
       // The capital C is enough to be refused: the component's value is compared exactly,
       // although keys match in any letter case.
       w.writePointer(R"({"schema_version":1,"component":"Cloudflared","version":"1"})");
     },
     kStateBroken, "cloudflared active pointer schema/component is invalid"},
    {"empty object", [](const StoreWorld& w) { w.writePointer("{}"); }, kStateBroken,
     "cloudflared active pointer schema/component is invalid"},
    {"schema version as text",
     [](const StoreWorld& w) { w.writePointer(R"({"schema_version":"1"})"); }, kStateBroken,
     R"(parse cloudflared active pointer: field "schema_version" is not an integer)"},
    {"pointer is a list", [](const StoreWorld& w) { w.writePointer("[]"); }, kStateBroken,
     "parse cloudflared active pointer: cannot decode a JSON array as an active pointer"},
    {"mixed-case keys, the later of two wins, unknown keys ignored",
     [](const StoreWorld& w) {
       // Only 1.0.0 is installed. Had the earlier "version" of 9.9.9 won over the later "Version",
       // the executable would be missing and the state broken.
       w.install("1.0.0");
       w.writePointer(R"({"Schema_Version":1,"COMPONENT":"cloudflared","version":"9.9.9",)"
                      R"("Version":"1.0.0","sha256":")" + kProgramSha256 + R"(","extra":[1]})");
     },
     kStateReady, ""},
};

// gtest finds this by argument-dependent lookup, so it has to share the type's namespace; a
// failure then prints the case's name in place of the raw bytes of the struct.
void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

class StatusTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusTest, ReadsTheStore) {
  StoreWorld world;
  GetParam().arrange(world);

  ComponentStatus status = world.store.Status();

  EXPECT_EQ(status.component, "cloudflared");
  EXPECT_EQ(status.state, GetParam().state);
  EXPECT_EQ(status.detail, withRoot(GetParam().detail, world.store.root));
  // Both flags follow from the state: a broken component counts as installed but not as ready.
  EXPECT_EQ(status.installed, GetParam().state != kStateNotInstalled);
  EXPECT_EQ(status.ready, GetParam().state == kStateReady);
}

INSTANTIATE_TEST_SUITE_P(Store, StatusTest, ::testing::ValuesIn(kStatusCases),
                         testing::NamedCase());

// Compares whole statuses, so a field added to ComponentStatus is covered here as well. The
// upper-case SHA-256 must come back as stored, since lower-casing is done only for the comparison.
TEST(StoreTest, ReadyStatusCarriesThePointerAsStoredAndTheExecutablePath) {
  StoreWorld world;
  world.install("1.0.0");
  world.point("1.0.0", kUpperSha256);

  ComponentStatus expected;
  expected.state = kStateReady;
  expected.installed = true;
  expected.ready = true;
  expected.version = "1.0.0";
  expected.executablePath = world.executable("1.0.0");
  expected.sha256 = kUpperSha256;
  EXPECT_EQ(world.store.Status(), expected);
  EXPECT_EQ(world.store.Resolve(), world.executable("1.0.0"));
}

// Covers the two states without a path. The empty world gives the fixed "not installed" text, and
// a refused version shows the status detail appended after "broken: ".
TEST(StoreTest, ResolveTurnsEveryOtherStateIntoItsError) {
  StoreWorld world;
  try {
    world.store.Resolve();
    ADD_FAILURE() << "resolved an empty store";
  } catch (const base::Error& error) {
    EXPECT_STREQ(error.what(), "cloudflared component is not installed");
  }

  world.point("../x");
  try {
    world.store.Resolve();
    ADD_FAILURE() << "resolved a broken store";
  } catch (const base::Error& error) {
    EXPECT_STREQ(error.what(),
                 R"(cloudflared component is broken: invalid cloudflared component version "../x")");
  }
}

TEST(StoreTest, NewStoreTrimsTheRootAndMakesItAbsolute) {
  testing::TemporaryFolder folder;
  // Blanks, the tab and the line break go first, then the trailing slash, leaving
  // <folder>/runtime. The folder named runtime is never created, so a root need not exist.
  Store trimmed = NewStore(" \t" + folder.path().string() + "/runtime/\n");
  EXPECT_EQ(trimmed.runtimeRoot, folder.path() / "runtime");
  EXPECT_EQ(trimmed.root, folder.path() / "runtime" / "components" / "cloudflared");

  Store relative = NewStore("runtime");
  EXPECT_EQ(relative.runtimeRoot, fs::current_path() / "runtime");

  for (std::string blank : {"", " \n\t "}) {
    try {
      NewStore(blank);
      ADD_FAILURE() << "took the root " << base::quoted(blank);
    } catch (const base::Error& error) {
      EXPECT_STREQ(error.what(), "component runtime root is required");
    }
  }
}

// On Linux a process may stay in a folder that has been removed, and asking for the current folder
// then fails. A relative root needs that answer, so NewStore must wrap the failure in its own
// words.
TEST(StoreTest, NewStoreReportsACurrentFolderThatIsGone) {
  fs::path previous = fs::current_path();
  fs::path gone;
  {
    testing::TemporaryFolder folder;
    gone = folder.path() / "gone";
    fs::create_directory(gone);
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    fs::remove(gone);
    try {
      NewStore("runtime");
      ADD_FAILURE() << "made a root absolute without a current folder";
    } catch (const base::Error& error) {
      // EXPECT and not ASSERT, because an early return would skip the chdir below and leave later
      // tests in a folder that no longer exists.
      EXPECT_TRUE(std::string(error.what()).starts_with("resolve component runtime root: "))
          << error.what();
    }
    // Goes back while the temporary folder still exists; its cleanup and the following tests then
    // run from a valid current folder.
    ASSERT_EQ(::chdir(previous.c_str()), 0);
  }
}

// The bytes this process has read through read() and its kin so far.
long long bytesReadByThisProcess() {
  // Linux lists one "name: number" pair per line here. rchar counts what read calls returned,
  // whether it came from disk, cache or a hole, so a sparse file counts in full.
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

TEST(StoreTest, ExecutableAboveTheBoundIsRefusedUnreadAndOneAtTheBoundIsHashed) {
  StoreWorld world;
  // One byte over the 256 MiB bound, the smallest size that must be refused.
  world.installSparse("big", kMaxExecutableBytes + 1);

  long long before = bytesReadByThisProcess();
  ComponentStatus big = world.store.Status();
  // The difference also holds the pointer and the reads of /proc/self/io, so it is not zero.
  long long read = bytesReadByThisProcess() - before;

  EXPECT_EQ(big.state, kStateBroken);
  EXPECT_EQ(big.detail, "cloudflared binary is unexpectedly large");
  // 1 MiB leaves room for those small reads and is far below the 256 MiB that hashing the file
  // would add.
  EXPECT_LT(read, 1 << 20);

  // Exactly at the bound both size checks pass, as they refuse only what is greater. A mismatch
  // text contains the computed digest, so getting one proves the file was read to its end.
  world.installSparse("limit", kMaxExecutableBytes);
  ComponentStatus limit = world.store.Status();
  EXPECT_EQ(limit.state, kStateBroken);
  EXPECT_TRUE(limit.detail.starts_with("active cloudflared SHA-256 mismatch: got "))
      << limit.detail;
}

TEST(StoreTest, PointerLinkOrOversizedPointerIsBrokenNotFollowedOrRead) {
  StoreWorld world;
  world.install("1.0.0");
  // Moves the valid pointer out of the store and links back to it, so a reader that followed the
  // link would report ready.
  fs::rename(world.store.root / "active.json", world.folder.path() / "real.json");
  fs::create_symlink(world.folder.path() / "real.json", world.store.root / "active.json");
  EXPECT_EQ(world.store.Status().state, kStateBroken);

  // The link has to go first: writing through it would change real.json and leave active.json a
  // link, and the size would not be what is tested.
  fs::remove(world.store.root / "active.json");
  // 1048577 spaces, one byte more than the 1 << 20 allowed.
  world.writePointer(std::string(kActivePointerMaxBytes + 1, ' '));
  long long before = bytesReadByThisProcess();
  ComponentStatus status = world.store.Status();
  EXPECT_EQ(status.state, kStateBroken);
  // Allows for the counter's own reads of /proc/self/io, but not for a pointer of over a megabyte.
  EXPECT_LT(bytesReadByThisProcess() - before, 4096);
}

// One place for the pipe and whether a writer keeps it open, the two ways in which a careless open
// or read could hang.
struct FifoCase {
  std::string name;
  // Where the pipe stands in a store that is otherwise ready.
  std::function<fs::path(const StoreWorld&)> at;
  // With a writer, reading the pipe would wait; without one, opening it blocking would.
  bool writerHolds = false;
};

void PrintTo(const FifoCase& c, std::ostream* out) { *out << c.name; }

class FifoTest : public ::testing::TestWithParam<FifoCase> {};

TEST_P(FifoTest, PipeIsRefusedAtOnce) {
  StoreWorld world;
  world.install("1.0.0");
  fs::path pipe = GetParam().at(world);
  // The pipe takes the place of a valid file in a ready store, so it is the only thing wrong;
  // mkfifo also needs the name to be free.
  fs::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opened for both ends, so it never blocks; closed at once when no writer should hold it.
  int holder = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  if (!GetParam().writerHolds) {
    ::close(holder);
    holder = -1;
  }

  // Runs on its own thread so that a hang shows up as a timeout. The future of std::async waits
  // for its thread when destroyed, so a stuck reader must be released before the test can end.
  auto reading = std::async(std::launch::async, [&] { return world.store.Status(); });
  bool waited = reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready;
  // Ends a waiting reader with a few bytes and end of file, so the test ends either way.
  if (waited && holder < 0) holder = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (waited) {
    // The bytes wake a reader blocked on the pipe; the close that follows gives it the end of
    // file.
    EXPECT_EQ(::write(holder, "{}", 2), 2);
  }
  // Comes after the timed wait, so in the writer cases the pipe had a writer while Status() was
  // given its five seconds, and before get(), which would otherwise wait for a reader still in
  // need of the end of file.
  if (holder >= 0) ::close(holder);
  ComponentStatus status = reading.get();

  EXPECT_FALSE(waited) << "waited on a named pipe";
  EXPECT_EQ(status.state, kStateBroken);
  EXPECT_FALSE(status.detail.empty());
}

// Both files the store opens are tried, each with and without a writer.
INSTANTIATE_TEST_SUITE_P(
    Store, FifoTest,
    ::testing::Values(
        FifoCase{"active pointer", [](const StoreWorld& w) { return w.store.root / "active.json"; }},
        FifoCase{"active pointer with writer",
                 [](const StoreWorld& w) { return w.store.root / "active.json"; }, true},
        FifoCase{"executable", [](const StoreWorld& w) { return w.executable("1.0.0"); }},
        FifoCase{"executable with writer", [](const StoreWorld& w) { return w.executable("1.0.0"); },
                 true}),
    testing::NamedCase());

// The stand-in Core writes the store as the real one does; what it installs reads as ready.
TEST(StoreTest, ReadsAStoreTheCoreInstalled) {
  StoreWorld world;
  writeBytes(world.folder.path() / "download", kProgram);
  standins::installCloudflaredComponent(world.store.runtimeRoot, world.folder.path() / "download",
                                        "2025.2.1");

  // Resolve() returns a path only if the pointer decodes, the layout matches and the digest
  // agrees, so this one check covers the whole installed format.
  EXPECT_EQ(world.store.Resolve(), world.executable("2025.2.1"));
}

}  // namespace
}  // namespace tessel::component
