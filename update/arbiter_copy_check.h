#pragma once

#include <filesystem>
#include <optional>

#include "config/app_paths.h"
#include "update/transaction_journal.h"
#include "update/update_settings.h"

namespace tessel::update {

// Proves that the arbiter copy an open transaction names is the transaction's own copy of the
// product's arbiter: a trusted path under the arbiters folder with no link on it, this
// installation's identity and bundle, the journal's digest read through one descriptor of an
// executable regular file of the user, then codesign's verdict and designated requirement (only
// once every file test has passed). Returns the copy's canonical path, or none after a failed
// test; the tests that have a diagnostic write it to settings.log first. Never throws.
std::optional<std::filesystem::path> verifiedArbiterCopy(
    const config::AppPaths& paths, const DesktopUpdateTransactionEnvelope& transaction,
    const UpdateSettings& settings);

}  // namespace tessel::update
