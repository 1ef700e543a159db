#pragma once

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace tessel::views {

// The window's group box: a headline title above the content (14 apart), padded 16 on all
// edges, on a rounded (radius 10) background with a 1-pixel separator outline at half opacity.
// It stretches to the width of the column it is in, its content leading. Without a title only
// the content shows.
class Card : public QWidget {
 public:
  explicit Card(const QString& title = {}, QWidget* parent = nullptr);

  void setTitle(const QString& title);
  QLabel* titleLabel() const { return title_; }

  // The layout the content goes into, below the title.
  QVBoxLayout* contentLayout() const { return content_; }
  // Adds `widget` at the end of the content.
  void addWidget(QWidget* widget);
  void addLayout(QLayout* layout);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* title_;
  QVBoxLayout* content_;
};

}  // namespace tessel::views
