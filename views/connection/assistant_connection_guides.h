#pragma once

#include <vector>

#include <QPointer>
#include <QWidget>

#include "views/kit/link_button.h"
#include "views/kit/view_context.h"

namespace tessel::views {

// The three connection guide links (ChatGPT, Gemini, Claude), one above the other. Each opens
// its guide page in the app language; the deployment record is read when the links are built,
// and without one every link is disabled. Each link's objectName is its accessibility
// identifier.
class AssistantConnectionGuides : public QWidget {
 public:
  explicit AssistantConnectionGuides(ViewContext& context, QWidget* parent = nullptr);

  // In guide order.
  const std::vector<QPointer<LinkButton>>& links() const { return links_; }

 private:
  std::vector<QPointer<LinkButton>> links_;
};

}  // namespace tessel::views
