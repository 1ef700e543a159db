#pragma once

#include <array>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "views/kit/page_scaffold.h"
#include "views/kit/view_context.h"
#include "views/presenters/settings_presentation.h"

namespace tessel::views {

class ControlledToggle;
class LinkButton;
class StatusDot;
class SystemErrorMessage;

// The Settings page: the "General" card with the service row and the three toggles, then the
// settings section's error. Every row shows the system view model; every change is one of the
// model's or the app actions' operations, started and not awaited. Keeps no state of its own.
class SettingsView : public PageScaffold {
 public:
  explicit SettingsView(ViewContext& context, QWidget* parent = nullptr);

  // Shows the model's values now.
  void sync();

  QPushButton* serviceButton() const { return serviceButton_; }
  QLabel* serviceStatus() const { return serviceStatus_; }
  StatusDot* serviceDot() const { return serviceDot_; }
  // The toggle of `item`; `item` is not `service`.
  QCheckBox* toggle(TesselSettingsItem item) const;
  QLabel* browserFootnote() const { return browserFootnote_; }
  LinkButton* backgroundItemsLink() const { return backgroundItemsLink_; }
  SystemErrorMessage* errorMessage() const { return errorMessage_; }

 private:
  QWidget* makeServiceRow();
  QWidget* makeToggleRow(TesselSettingsItem item);
  void toggleService();

  ViewContext& context_;
  QPushButton* serviceButton_ = nullptr;
  QLabel* serviceStatus_ = nullptr;
  StatusDot* serviceDot_ = nullptr;
  // By row, the service row's slot unused.
  std::array<QCheckBox*, allTesselSettingsItems.size()> toggles_{};
  std::array<ControlledToggle*, allTesselSettingsItems.size()> controlled_{};
  QLabel* browserFootnote_ = nullptr;
  LinkButton* backgroundItemsLink_ = nullptr;
  SystemErrorMessage* errorMessage_ = nullptr;
};

}  // namespace tessel::views
