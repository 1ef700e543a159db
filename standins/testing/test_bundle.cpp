/*
 * Fills a bundle layout with fixed test values, leaving the destination and the commit letter to
 * the caller, so bundles made with different letters differ in source commit.
 */
#include "standins/testing/test_bundle.h"

#include <string>

#include "config/product_identity.h"

namespace tessel::standins::testing {

bundle::BundleLayout testBundleLayout(const std::filesystem::path& destination, char commitLetter) {
  bundle::BundleLayout layout;
  layout.destination = destination;
  layout.identity = config::DesktopProductIdentity::test();
  layout.version = "1.4.2";
  layout.sourceCommit = std::string(40, commitLetter);
  layout.serverOrigin = "https://test.tessel.example";
  return layout;
}

}  // namespace tessel::standins::testing
