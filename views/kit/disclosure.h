#pragma once

#include <functional>

#include <QAbstractButton>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace tessel::views {

class SymbolView;

// The header row of a disclosure: a chevron ("chevron.down" expanded, "chevron.right" collapsed;
// caption semibold, secondary, in a 12-pixel frame), the label, and a flexible space; the whole
// row (padded 4 above and below) is the hit area. Its accessibleDescription is the translated
// "Expanded" or "Collapsed"; Disclosure sets it.
class DisclosureHeader : public QAbstractButton {
 public:
  explicit DisclosureHeader(const QString& label, QWidget* parent = nullptr);

  QLabel* label() const { return label_; }
  SymbolView* chevron() const { return chevron_; }
  // Shows the chevron for `expanded`.
  void showExpanded(bool expanded);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SymbolView* chevron_;
  QLabel* label_;
};

// A disclosure group: the header button, then (spacing 4) the content, shown only while
// expanded. The owner keeps the flag: it passes the flag in, is told of each press through
// onToggle (with the new value, already shown) and may set it again with setExpanded. No
// animation.
class Disclosure : public QWidget {
 public:
  // `expandedText` and `collapsedText` are the translated accessibility values.
  Disclosure(const QString& label, bool expanded, const QString& expandedText,
             const QString& collapsedText, QWidget* parent = nullptr);

  // Puts `content` below the header (replacing an earlier content, which is deleted).
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  DisclosureHeader* header() const { return header_; }

  bool isExpanded() const { return expanded_; }
  // Shows the group expanded or collapsed; calls no callback.
  void setExpanded(bool expanded);
  // Called after each press of the header, with the flag's new value.
  void onToggle(std::function<void(bool expanded)> callback) { onToggle_ = std::move(callback); }

 private:
  void present(bool expanded);

  DisclosureHeader* header_;
  QWidget* content_ = nullptr;
  QVBoxLayout* layout_;
  QString expandedText_;
  QString collapsedText_;
  bool expanded_;
  std::function<void(bool)> onToggle_;
};

}  // namespace tessel::views
