#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <optional>

#include "app/model/permission_setup.h"
#include "base/async/task.h"
#include "views/kit/filled_shape.h"
#include "views/presenters/permission_guide_presentation.h"

namespace tessel::app {
class TesselSystemViewModel;
}

namespace tessel::views {

struct ViewContext;
class SymbolView;

// The guided setup: the screen's symbol, title, detail and note, then "Later"/"Finish Later"
// (runs onFinish) and "Start Setup"/"Continue" (the advance). It holds only the step it last
// started; everything else is the model's. A guide made again starts at the opening screen.
class PermissionSetupGuide : public FilledShape {
 public:
  PermissionSetupGuide(ViewContext& context, std::function<void()> onFinish,
                       QWidget* parent = nullptr);

  // Shows the screen for the current step and the model's values.
  void sync();

  std::optional<app::TesselPermissionSetupStep> currentStep() const { return currentStep_; }
  SymbolView* symbol() const { return symbol_; }
  QLabel* titleLabel() const { return title_; }
  QLabel* detailLabel() const { return detail_; }
  QLabel* noteLabel() const { return note_; }
  QPushButton* finishButton() const { return finish_; }
  QPushButton* advanceButton() const { return advance_; }

 private:
  PermissionGuideState state() const;
  void finish();
  // Refreshes, asks the model for the step after the current one, then finishes or shows and
  // performs that step. Touches the guide only while it still exists.
  static base::Task<void> advance(QPointer<PermissionSetupGuide> guide,
                                  app::TesselSystemViewModel* model);

  ViewContext& context_;
  std::function<void()> onFinish_;
  std::optional<app::TesselPermissionSetupStep> currentStep_;
  SymbolView* symbol_;
  QLabel* title_;
  QLabel* detail_;
  QLabel* note_;
  QPushButton* finish_;
  QPushButton* advance_;
};

}  // namespace tessel::views
