#pragma once

#include <QLabel>
#include <QWidget>

namespace tessel::views {

// A page's header: the title (title style, semibold) above the subtitle (secondary), 5 apart,
// both already translated.
class PageHeader : public QWidget {
 public:
  PageHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }

 private:
  QLabel* title_;
  QLabel* subtitle_;
};

}  // namespace tessel::views
