/*
 * Turns the deployment record and the system model's update state into plain values for the About
 * page. The row builder uses the text and address helpers, while the update card is made in two
 * steps: a comparable state is copied from the model, then mapped without touching the model
 * again.
 */
#include "views/presenters/about_presentation.h"

#include <algorithm>

#include "app/model/system_view_model.h"
#include "views/messages.h"

namespace tessel::views {

using update::TesselUpdateProgress;

std::string buildText(std::string_view sourceCommit) {
  return std::string(sourceCommit.substr(0, std::min<std::size_t>(7, sourceCommit.size())));
}

std::optional<std::string> privacyPolicyURL(const base::Url& origin) {
  if (!origin.scheme) return std::nullopt;
  base::Url page = origin;
  // The slash keeps the last path segment: "/docs" becomes "/docs/privacy.html", and an empty path
  // becomes "/privacy.html".
  if (!page.path.ends_with('/')) page.path += '/';
  page.path += "privacy.html";
  page.query.reset();
  page.fragment.reset();
  return page.rendered();
}

std::vector<AboutRow> aboutRows(const std::optional<config::TesselDeploymentMetadata>& record) {
  using Value = AboutRow::Value;
  std::vector<AboutRow> rows;
  rows.push_back({kVersionLabel, Value::data, record ? record->productVersion : "", ""});
  rows.push_back({kBuildLabel, Value::data, record ? buildText(record->sourceCommit) : "", ""});
  // An http origin gets no documentation link here but can still get the privacy row below.
  if (record && record->serverOrigin.scheme == "https") {
    rows.push_back({kDocumentation, Value::link, std::string(kOpenWebsite),
                    record->serverOrigin.text});
  }
  if (std::optional<std::string> privacy =
          record ? privacyPolicyURL(record->serverOrigin) : std::nullopt) {
    rows.push_back({kPrivacyPolicy, Value::link, std::string(kViewPrivacyPolicy), *privacy});
  }
  rows.push_back({kLicenses, Value::text, std::string(kThirdPartyNotices), ""});
  return rows;
}

UpdateCardState updateCardState(const app::TesselSystemViewModel& model) {
  return {
      .progress = model.updateProgress(),
      .message = model.updateMessage(),
      .isChangingService = model.isChangingService(),
  };
}

UpdateCardPresentation updateCard(const UpdateCardState& state) {
  UpdateCardPresentation card;
  card.updateEnabled = !state.isChangingService;
  // With no update running, the last message is shown; during one, it is left out in favour of the
  // stage.
  if (!state.progress) {
    card.message = state.message;
    return card;
  }
  card.showsCancel = state.progress->stage != TesselUpdateProgress::Stage::installing;
  // Each stage sets either the fraction or the text, never both.
  switch (state.progress->stage) {
    case TesselUpdateProgress::Stage::downloading:
      // A fraction of 1.2 is shown as 1.0, and -0.1 as 0.0.
      card.progressFraction = std::clamp(state.progress->fraction, 0.0, 1.0);
      break;
    case TesselUpdateProgress::Stage::checking:
      card.stageText = kCheckingForUpdates;
      break;
    case TesselUpdateProgress::Stage::verifying:
      card.stageText = kVerifyingUpdate;
      break;
    case TesselUpdateProgress::Stage::installing:
      card.stageText = kInstallingUpdate;
      break;
  }
  return card;
}

}  // namespace tessel::views
