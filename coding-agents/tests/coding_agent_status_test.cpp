/*
 * Checks the conversion of a status record to and from JSON. Small helpers start from a record
 * with just the required members and add, replace or remove one at a time. A table of such records
 * is decoded, where a faulty one must give an empty result, and encoding is checked by comparison
 * and by decoding its output again.
 */
#include "coding-agents/coding_agent_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessel::coding_agents {
namespace {

using base::Json;

// The five values differ from each other, so two swapped members would show up in a comparison.
const TesselCodingAgentCandidate kCandidate{"1.2.0", "sha512-abc", "aa11", "bb22", "cc33"};

const Json kCandidateJson = {{"version", "1.2.0"},
                             {"integrity", "sha512-abc"},
                             {"lock_sha256", "aa11"},
                             {"entry_sha256", "bb22"},
                             {"payload_sha256", "cc33"}};

Json bare() {
  return {{"profile", "codex"}, {"state", "installed"}, {"authentication", "not_checked"},
          {"managed", true}};
}

// Takes the object by value, so the shared constants stay as they are. A nullptr value stores a
// JSON null, which is not the same as leaving the member out.
Json with(Json object, const std::string& key, Json value) {
  object[key] = std::move(value);
  return object;
}

Json without(Json object, const std::string& key) {
  object.erase(key);
  return object;
}

const TesselCodingAgentStatus kBare{"codex", "installed", "not_checked", true,
                                    std::nullopt, std::nullopt, std::nullopt};

TesselCodingAgentStatus full() {
  TesselCodingAgentStatus status = kBare;
  // Differs from the candidate version below, so mixing up the two would fail the comparison.
  status.version = "1.1.0";
  status.candidateVersion = "1.2.0";
  status.candidate = kCandidate;
  return status;
}

struct DecodeCase {
  std::string name;
  Json object;
  std::optional<TesselCodingAgentStatus> expected;
};

TEST(TesselCodingAgentStatusTest, DecodesOnlyWholeRecords) {
  Json candidateWithoutPayload = kCandidateJson;
  candidateWithoutPayload.erase("payload_sha256");
  Json candidateWithNumber = with(kCandidateJson, "version", 12);
  // A null optional counts as missing, while null in a required member such as "state" refuses the
  // record. An optional of the wrong type is not simply dropped: "version" as 1 makes the whole
  // result empty, as does a fault inside "candidate".
  const std::vector<DecodeCase> cases = {
      {"no optionals", bare(), kBare},
      {"null optionals",
       with(with(with(bare(), "version", nullptr), "candidate_version", nullptr), "candidate",
            nullptr),
       kBare},
      {"every field",
       with(with(with(bare(), "version", "1.1.0"), "candidate_version", "1.2.0"), "candidate",
            kCandidateJson),
       full()},
      {"unknown members ignored",
       with(with(bare(), "extra", Json::array({1, 2})), "candidate",
            with(kCandidateJson, "more", true)),
       [] {
         TesselCodingAgentStatus status = kBare;
         status.candidate = kCandidate;
         return status;
       }()},
      {"candidate without payload digest", with(bare(), "candidate", candidateWithoutPayload),
       std::nullopt},
      {"candidate text not a text", with(bare(), "candidate", candidateWithNumber), std::nullopt},
      {"candidate not an object", with(bare(), "candidate", "1.2.0"), std::nullopt},
      {"managed as the text true", with(bare(), "managed", "true"), std::nullopt},
      {"managed as a number", with(bare(), "managed", 1), std::nullopt},
      {"managed missing", without(bare(), "managed"), std::nullopt},
      {"profile missing", without(bare(), "profile"), std::nullopt},
      {"state null", with(bare(), "state", nullptr), std::nullopt},
      {"authentication a number", with(bare(), "authentication", 0), std::nullopt},
      {"version a number", with(bare(), "version", 1), std::nullopt},
      {"candidate version a boolean", with(bare(), "candidate_version", false), std::nullopt},
      {"an array", Json::array({bare()}), std::nullopt},
      {"a text", Json("codex"), std::nullopt},
  };
  for (const DecodeCase& c : cases) {
    // The name tells which row failed, and EXPECT lets the remaining rows still run.
    EXPECT_EQ(decodeStatus(c.object), c.expected) << c.name;
  }
}

TEST(TesselCodingAgentStatusTest, EncodesOptionalsOnlyWhenPresent) {
  EXPECT_EQ(encodeStatus(kBare), bare());
  // Absent optionals are left out, not written as null.
  EXPECT_EQ(encodeStatus(kBare).size(), 4u);

  Json encoded = encodeStatus(full());
  EXPECT_EQ(encoded, with(with(with(bare(), "version", "1.1.0"), "candidate_version", "1.2.0"),
                          "candidate", kCandidateJson));
  EXPECT_EQ(decodeStatus(encoded), full());
}

TEST(TesselCodingAgentStatusTest, EqualityIncludesTheCandidate) {
  TesselCodingAgentStatus other = full();
  // The arrow is valid because full() sets the candidate.
  other.candidate->payloadSHA256 = "dd44";
  EXPECT_NE(other, full());
  EXPECT_EQ(decodeCandidate(encodeCandidate(kCandidate)), kCandidate);
}

}  // namespace
}  // namespace tessel::coding_agents
