#pragma once

#include <optional>
#include <vector>

#include <QLabel>

#include "config/deployment_metadata.h"
#include "views/kit/page_scaffold.h"
#include "views/kit/view_context.h"

namespace tessel::views {

class AppUpdateCard;
class LinkButton;
class ProductHeader;

// The About page: the product header, the "About" card with the build's rows from the
// deployment record (read once, when the page is made) and the update card.
class AboutView : public PageScaffold {
 public:
  explicit AboutView(ViewContext& context, QWidget* parent = nullptr);

  // Shows the model's update state now.
  void sync();

  ProductHeader* header() const { return header_; }
  AppUpdateCard* updateCard() const { return updateCard_; }
  // The grid's labels and values, row by row.
  const std::vector<QLabel*>& rowLabels() const { return rowLabels_; }
  const std::vector<QWidget*>& rowValues() const { return rowValues_; }

 private:
  QWidget* makeAboutCard(const std::optional<config::TesselDeploymentMetadata>& record);

  ViewContext& context_;
  ProductHeader* header_;
  AppUpdateCard* updateCard_ = nullptr;
  std::vector<QLabel*> rowLabels_;
  std::vector<QWidget*> rowValues_;
};

}  // namespace tessel::views
