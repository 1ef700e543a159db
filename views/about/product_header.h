#pragma once

#include <optional>

#include <QLabel>
#include <QWidget>

#include "config/deployment_metadata.h"

namespace tessel::views {

struct ViewContext;

// The About page's header: the application icon in a 52 × 52 frame beside the display name
// (large title, semibold) over the tagline (secondary). Without a readable deployment record the
// name stays empty.
class ProductHeader : public QWidget {
 public:
  ProductHeader(const ViewContext& context,
                const std::optional<config::TesselDeploymentMetadata>& record,
                QWidget* parent = nullptr);

  QLabel* icon() const { return icon_; }
  QLabel* nameLabel() const { return name_; }
  QLabel* taglineLabel() const { return tagline_; }

 private:
  QLabel* icon_;
  QLabel* name_;
  QLabel* tagline_;
};

}  // namespace tessel::views
