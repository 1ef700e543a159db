/*
 * Calls writeReleaseAnswer and servedFile directly, without sockets or TLS. One callback collects
 * the written bytes in a string, which the tests check as header and body; the other plays the
 * server's stop signal. The fixture puts a single ten-byte file into a temporary root, so that
 * lengths and offsets are easy to check by hand.
 */
#include "standins/release-server/release_answer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>

#include "base/testing/temporary_folder.h"

namespace tessel::standins::release {
namespace {

class ReleaseAnswer : public ::testing::Test {
 protected:
  ReleaseAnswer() {
    std::ofstream(folder_.path() / "image.dmg", std::ios::binary) << "0123456789";
  }

  // The whole answer to `target` under `fault`, as the client would read it.
  std::string answer(const std::string& target, const ReleaseFault& fault = {}) {
    std::string sent;
    // The stop callback says "stopping" from the start, so an answer that stalls returns at once
    // instead of hanging the test.
    writeReleaseAnswer(folder_.path(), target, fault, [&](std::string_view bytes) {
      sent.append(bytes);
      return true;
    }, [] { return true; });
    return sent;
  }

  static std::string body(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

  tessel::testing::TemporaryFolder folder_;
};

TEST_F(ReleaseAnswer, ServesTheFileWithItsExactLength) {
  std::string sent = answer("/image.dmg?x=1");
  EXPECT_TRUE(sent.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(sent.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(body(sent), "0123456789");
}

TEST_F(ReleaseAnswer, ChangesTheBodyAsTheFaultSays) {
  struct Case {
    // The path's knob, as a test writes it into knobs.json.
    const char* knob;
    std::string lengthField;
    std::string body;
  };
  // In the chunked body "a" is ten in hexadecimal and the chunk of size 0 ends it. Extra and
  // missing bytes change the declared length (10 + 2 = 12, 10 - 1 = 9), whereas a given length or
  // a stall leaves it out of step with what is sent. Flipping the lowest bit of '3' (0x33) gives
  // '2' (0x32).
  const std::vector<Case> cases = {
      {R"({"length": "none"})", "Transfer-Encoding: chunked", "a\r\n0123456789\r\n0\r\n\r\n"},
      {R"({"length": 5000})", "Content-Length: 5000", "0123456789"},
      {R"({"extra_bytes": 2})", "Content-Length: 12", "0123456789xx"},
      {R"({"missing_bytes": 1})", "Content-Length: 9", "012345678"},
      {R"({"flip_bit": 3})", "Content-Length: 10", "0122456789"},
      {R"({"stall_after": 4})", "Content-Length: 10", "0123"},
  };
  for (const Case& given : cases) {
    // Going through the parser ties the knob's JSON spelling to the bytes a client gets.
    ReleaseFault fault = parseReleaseKnobs({{"/image.dmg", base::parseJson(given.knob)}}).at("/image.dmg");
    std::string sent = answer("/image.dmg", fault);
    EXPECT_NE(sent.find(given.lengthField + "\r\n"), std::string::npos) << given.knob;
    EXPECT_EQ(body(sent), given.body) << given.knob;
  }
}

TEST_F(ReleaseAnswer, ForcedStatusCarriesItsLocationAndNoBody) {
  std::string sent = answer("/image.dmg", {.status = 302, .location = "https://elsewhere.example/x"});
  EXPECT_TRUE(sent.starts_with("HTTP/1.1 302 Found\r\n"));
  EXPECT_NE(sent.find("Location: https://elsewhere.example/x\r\n"), std::string::npos);
  EXPECT_EQ(body(sent), "");
}

// The stop callback says no twice and yes on the third call. Exactly 3 polls show that the writer
// kept waiting and then asked no further; the body "01" shows that the rest is not sent after the
// stop.
TEST_F(ReleaseAnswer, StallHoldsTheRestUntilTheServerStops) {
  std::atomic<int> polls = 0;
  std::string sent;
  writeReleaseAnswer(folder_.path(), "/image.dmg", {.stallAfter = 2}, [&](std::string_view bytes) {
    sent.append(bytes);
    return true;
  }, [&] { return ++polls >= 3; });
  EXPECT_EQ(polls, 3);
  EXPECT_EQ(body(sent), "01");
}

TEST_F(ReleaseAnswer, OnlyFilesUnderTheRootAreServed) {
  // The folder makes "/sub" exist without being a file, and lets "/sub/../image.dmg" lead to a
  // real file, so its refusal comes from the path's form and not from a missing target.
  std::filesystem::create_directory(folder_.path() / "sub");
  EXPECT_EQ(servedFile(folder_.path(), "/image.dmg"), folder_.path() / "image.dmg");
  for (const char* refused : {"/../image.dmg", "/sub/../image.dmg", "image.dmg", "/", "/sub", "//image.dmg",
                              "/./image.dmg", "/none.dmg"}) {
    EXPECT_EQ(servedFile(folder_.path(), refused), std::nullopt) << refused;
  }
  EXPECT_TRUE(answer("/none.dmg").starts_with("HTTP/1.1 404 Not Found\r\n"));
}

}  // namespace
}  // namespace tessel::standins::release
