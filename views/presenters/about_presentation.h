#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "config/deployment_metadata.h"
#include "update/update_progress.h"

namespace tessel::app {
class TesselSystemViewModel;
}

namespace tessel::views {

// One row of the About card's grid: a label and its value.
struct AboutRow {
  enum class Value {
    // Shown verbatim: data from the deployment record.
    data,
    // A translation key.
    text,
    // A link: `value` is its translated title, `url` where it leads.
    link,
  };

  std::string_view label;
  Value kind = Value::data;
  std::string value;
  std::string url;

  bool operator==(const AboutRow&) const = default;
};

// Version, Build, Documentation (only for an origin whose scheme is exactly https), Privacy
// Policy (when its address can be formed) and Licenses, in that order. Without a readable
// record: Version and Build empty, no links.
std::vector<AboutRow> aboutRows(const std::optional<config::TesselDeploymentMetadata>& record);

// The first seven characters of a source commit (all of it when shorter).
std::string buildText(std::string_view sourceCommit);

// "privacy.html" resolved against `origin` with a "/" path component appended: inside the
// origin's path, without its query or fragment; none without a scheme or when the result does
// not form a URL.
std::optional<std::string> privacyPolicyURL(const base::Url& origin);

// What the update card reads from the system view model.
struct UpdateCardState {
  std::optional<update::TesselUpdateProgress> progress;
  std::optional<std::string> message;
  bool isChangingService = false;

  bool operator==(const UpdateCardState&) const = default;
};

UpdateCardState updateCardState(const app::TesselSystemViewModel& model);

// The update card's status column and buttons. At most one of `message`, `stageText` and
// `progressFraction` is set.
struct UpdateCardPresentation {
  // The model's last update message, verbatim (footnote, secondary).
  std::optional<std::string> message;
  // The running stage as a translation key (footnote).
  std::optional<std::string_view> stageText;
  // A determinate bar while downloading, 0 to 1.
  std::optional<double> progressFraction;
  // "Cancel" shows while checking, downloading or verifying; never while installing.
  bool showsCancel = false;
  bool updateEnabled = true;

  bool operator==(const UpdateCardPresentation&) const = default;
};

UpdateCardPresentation updateCard(const UpdateCardState& state);

}  // namespace tessel::views
