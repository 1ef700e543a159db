#pragma once

#include <QLabel>
#include <QWidget>

#include "app/model/tessel_section.h"

namespace tessel::views {

struct ViewContext;
class SymbolView;

// The state model's error, when it belongs to `section`: a red warning symbol
// ("exclamationmark.triangle.fill") and the model's text verbatim, wrapping onto as many lines as
// it needs. Otherwise hidden, taking no room. Follows the model by itself (through the context's
// binding bridge); writes nothing.
class SystemErrorMessage : public QWidget {
 public:
  SystemErrorMessage(const ViewContext& context, app::TesselSection section,
                     QWidget* parent = nullptr);

  // Shows the model's error for the section, or hides.
  void sync();
  QLabel* textLabel() const { return text_; }

 private:
  const ViewContext& context_;
  app::TesselSection section_;
  SymbolView* symbol_;
  QLabel* text_;
};

}  // namespace tessel::views
