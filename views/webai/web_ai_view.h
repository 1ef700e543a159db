#pragma once

#include <optional>

#include <QPointer>
#include <QPushButton>

#include "config/deployment_metadata.h"
#include "views/connection/assistant_connection_content.h"
#include "views/kit/link_button.h"
#include "views/kit/page_scaffold.h"
#include "views/kit/view_context.h"

namespace tessel::views {

// The Web AI page: its header, the assistant connection content and, while the system model
// shows it, the connection-refresh guidance ("View Steps" opens the documentation page, "Got It"
// dismisses it through the model). Syncs once when built and then on every bridge round.
class WebAIView : public PageScaffold {
 public:
  explicit WebAIView(ViewContext& context, QWidget* parent = nullptr);

  void sync();

  AssistantConnectionContent* connectionContent() const { return content_; }
  // Hidden (taking no room) while the model does not show the guidance.
  QWidget* guidance() const { return guidance_; }
  LinkButton* viewStepsLink() const { return viewSteps_; }
  QPushButton* gotItButton() const { return gotIt_; }

 private:
  ViewContext& context_;
  // Read once when the page is built; none disables "View Steps".
  std::optional<config::TesselDeploymentMetadata> record_;
  QPointer<AssistantConnectionContent> content_;
  QPointer<QWidget> guidance_;
  QPointer<LinkButton> viewSteps_;
  QPointer<QPushButton> gotIt_;
};

}  // namespace tessel::views
