#pragma once

#include <functional>

#include <QAbstractButton>
#include <QString>

#include "views/presenters/sidebar_presentation.h"

namespace tessel::views {

// One sidebar row: the section's symbol and title, filled with the accent colour while its
// section is the selected one. Keyboard focus is separate from that highlight: the row draws a
// focus ring while it has focus and hands the arrow keys to `onArrow`. Accessibility tools read
// the highlight as the button's checked state; a press never toggles it by itself.
class SidebarRowButton : public QAbstractButton {
 public:
  SidebarRowButton(const SidebarRow& row, const QString& title, QWidget* parent = nullptr);

  app::TesselSection section() const { return section_; }
  void setHighlighted(bool highlighted) { setChecked(highlighted); }
  bool isHighlighted() const { return isChecked(); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

  // An arrow key pressed while the row has focus.
  std::function<void(SidebarDirection)> onArrow;
  // The row took keyboard focus (true) or lost it (false).
  std::function<void(bool)> onFocusChange;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void nextCheckState() override {}

 private:
  app::TesselSection section_;
  QPixmap symbol_;
};

}  // namespace tessel::views
