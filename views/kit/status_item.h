#pragma once

#include <string>

#include <QLabel>
#include <QWidget>

namespace tessel::views {

class Spinner;
class SymbolView;

// One status of the Overview's strip (subheadline): a fixed 16×16 slot holding a spinner or a
// symbol, both in the item's colour, then the label (secondary) and the value (medium), 6 apart.
// The slot keeps its size whichever it holds, so the row's width never changes between the two.
// Read by accessibility tools as one element: accessibleName is the label, accessibleDescription
// the value.
class StatusItem : public QWidget {
 public:
  explicit StatusItem(QWidget* parent = nullptr);

  // Texts already translated; `symbol` a system symbol name, `colour` a named colour.
  void setLabel(const QString& label);
  void setValue(const QString& value);
  void setSymbol(const std::string& symbol, const std::string& colour);
  void setShowsProgress(bool showsProgress);

  QWidget* slot() const { return slot_; }
  Spinner* spinner() const { return spinner_; }
  SymbolView* symbolView() const { return symbol_; }
  QLabel* labelLabel() const { return label_; }
  QLabel* valueLabel() const { return value_; }

 private:
  void updateAccessibility();

  QWidget* slot_;
  Spinner* spinner_;
  SymbolView* symbol_;
  QLabel* label_;
  QLabel* value_;
};

}  // namespace tessel::views
