#pragma once

#include <QPointer>

#include "views/connection/assistant_connection_content.h"
#include "views/kit/page_scaffold.h"
#include "views/kit/view_context.h"
#include "views/overview/overview_status_strip_view.h"

namespace tessel::views {

// The Overview page: its header, the Runtime and Connection strip, the assistant connection
// content and the permissions card. Reads the system model and the credential state; starts no
// work of its own. Syncs once when built and then on every round of the context's bridge.
class OverviewView : public PageScaffold {
 public:
  explicit OverviewView(ViewContext& context, QWidget* parent = nullptr);

  void sync();

  OverviewStatusStripView* strip() const { return strip_; }
  AssistantConnectionContent* connectionContent() const { return content_; }

 private:
  ViewContext& context_;
  QPointer<OverviewStatusStripView> strip_;
  QPointer<AssistantConnectionContent> content_;
};

}  // namespace tessel::views
