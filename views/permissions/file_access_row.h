#pragma once

#include <QLabel>
#include <QWidget>

#include "views/presenters/permissions_presentation.h"

namespace tessel::views {

struct ViewContext;
class MiddleElidedLabel;

// One checked folder: its title over its path (monospaced, one line, cut in the middle), then
// the state word in its colour. Read by accessibility tools as one element.
class FileAccessRowView : public QWidget {
 public:
  explicit FileAccessRowView(const ViewContext& context, QWidget* parent = nullptr);

  void show(const FileAccessRow& row);

  QLabel* titleLabel() const { return title_; }
  MiddleElidedLabel* pathLabel() const { return path_; }
  QLabel* statusLabel() const { return status_; }

 private:
  const ViewContext& context_;
  QLabel* title_;
  MiddleElidedLabel* path_;
  QLabel* status_;
};

}  // namespace tessel::views
