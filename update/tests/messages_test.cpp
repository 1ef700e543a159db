/*
 * Checks the texts a user sees when an update fails. One test asks the localization fixtures for
 * gaps in the translations of the update messages; the other passes exceptions to
 * updateErrorMessage and compares the text. Kinds the user can act on have a text of their own,
 * and the rest share a generic one.
 */
#include "update/messages.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/cancellation.h"
#include "config/testing/localization_fixtures.h"

namespace tessel::update {
namespace {

using Kind = TesselUpdateError::Kind;

// Comparing with an empty list, and not just testing for emptiness, makes a failure print the
// faults themselves.
TEST(UpdateMessages, EveryMessageIsTranslatedInEveryTable) {
  EXPECT_EQ(config::testing::translationFaults(updateMessages()), std::vector<std::string>{});
}

TEST(UpdateMessages, EachFailureShowsItsText) {
  const std::string_view generic = "Tessel update could not be completed. Try again or contact Support.";
  // The error is held as an exception_ptr, the form updateErrorMessage takes, so one table can mix
  // update errors, a cancellation, a standard exception and a thrown int.
  struct Case {
    std::exception_ptr error;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {std::make_exception_ptr(TesselUpdateError(Kind::invalidManifest)), generic},
      {std::make_exception_ptr(TesselUpdateError(Kind::environmentMismatch)), generic},
      {std::make_exception_ptr(TesselUpdateError(Kind::downloadFailed)), generic},
      {std::make_exception_ptr(TesselUpdateError(Kind::invalidArtifact)), generic},
      {std::make_exception_ptr(TesselUpdateError(Kind::unsafeLocation)),
       "Move Tessel to a writable Applications folder, or download and install the update from the website."},
      {std::make_exception_ptr(TesselUpdateError(Kind::busy)),
       "Finish active commands, browser operations and Coding Agent sessions, then try again."},
      {std::make_exception_ptr(TesselUpdateError(Kind::needsAttention)),
       "The previous update needs attention. Check the connection and background services before updating "
       "again."},
      {std::make_exception_ptr(base::CancellationError()), "Update cancelled."},
      // A file or network error passed on by a step, and anything that is not even an exception.
      {std::make_exception_ptr(std::runtime_error("No such file or directory")), generic},
      {std::make_exception_ptr(42), generic},
  };
  for (const Case& given : cases) EXPECT_EQ(updateErrorMessage(given.error), given.text);
}

}  // namespace
}  // namespace tessel::update
