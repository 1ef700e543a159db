/*
 * Builds the Settings page once from the presenters' rows and then keeps it in step with the
 * system view model. The constructor makes the widgets, calls sync() and binds sync() to the
 * bridge, so the first values and later ones take the same path. Input goes the other way: the
 * service button and the toggles start operations on the model or the app actions, and the outcome
 * comes back through sync().
 */
#include "views/settings/settings_view.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/actions/tessel_app_actions.h"
#include "app/model/system_view_model.h"
#include "views/kit/binding_bridge.h"
#include "views/kit/card.h"
#include "views/kit/controlled_controls.h"
#include "views/kit/divider.h"
#include "views/kit/labels.h"
#include "views/kit/link_button.h"
#include "views/kit/operation_runner.h"
#include "views/kit/page_header.h"
#include "views/kit/system_error_message.h"
#include "views/kit/text.h"
#include "views/messages.h"
#include "views/presenters/page_layout.h"
#include "views/settings/status_dot.h"

namespace tessel::views {

namespace {

// Turns an item into its index in toggles_ and controlled_. Those arrays have one element per
// item, so the enum's values must run from 0 without gaps.
std::size_t slot(TesselSettingsItem item) { return static_cast<std::size_t>(item); }

QWidget* makeDivider() {
  auto* divider = new Divider;
  // The name lets the dividers be found with findChildren(), as the page's test does.
  divider->setObjectName("divider");
  return divider;
}

}  // namespace

SettingsView::SettingsView(ViewContext& context, QWidget* parent)
    : PageScaffold(pageLayout(app::TesselSection::settings), parent), context_(context) {
  addWidget(new PageHeader(text(context_, kSettings), text(context_, kSettingsSubtitle)));

  auto* card = new Card(text(context_, kGeneralCard));
  auto* rows = new QVBoxLayout;
  rows->setSpacing(14);
  rows->setContentsMargins(8, 8, 8, 8);
  // Each item but `service` must pass through makeToggleRow() before sync() runs, because sync()
  // uses their slots without a null check.
  for (TesselSettingsItem item : allTesselSettingsItems) {
    rows->addWidget(item == TesselSettingsItem::service ? makeServiceRow() : makeToggleRow(item));
    if (hasDividerAfter(item)) rows->addWidget(makeDivider());
  }
  card->addLayout(rows);
  addWidget(card);

  errorMessage_ = new SystemErrorMessage(context_, app::TesselSection::settings);
  addWidget(errorMessage_);

  // Comes after the rows are built, since it writes to their widgets; it also fills in the status
  // and button texts, which start out empty.
  sync();
  context_.bridge.bind(this, [this] { sync(); });
}

QWidget* SettingsView::makeServiceRow() {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);

  serviceDot_ = new StatusDot(9);
  layout->addWidget(serviceDot_, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->addWidget(makeLabel(text(context_, kTesselService), TextStyle::subheadline, "primary",
                             QFont::Medium));
  serviceStatus_ = makeLabel({}, TextStyle::footnote, "secondary");
  texts->addWidget(serviceStatus_);
  layout->addLayout(texts);
  layout->addStretch(1);

  serviceButton_ = new QPushButton;
  connect(serviceButton_, &QPushButton::clicked, this, [this] { toggleService(); });
  layout->addWidget(serviceButton_, 0, Qt::AlignVCenter);
  return row;
}

// Reads the row's presentation for its fixed texts and leaves the enabled state and the checked
// value to sync(). Fills the item's slot in toggles_ and controlled_.
QWidget* SettingsView::makeToggleRow(TesselSettingsItem item) {
  const SettingsToggleRow shown = settingsToggleRow(item, settingsState(context_.systemModel));
  auto* row = new QWidget;
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);

  auto* box = new QCheckBox(text(context_, shown.title));
  toggles_[slot(item)] = box;
  layout->addWidget(box);

  // Lambdas that capture these references refer to the model and the actions themselves, so they
  // stay usable after this function returns, as long as those objects live.
  app::TesselSystemViewModel& model = context_.systemModel;
  app::TesselAppActions& actions = context_.appActions;
  std::function<base::Task<void>(bool)> change;
  switch (item) {
    case TesselSettingsItem::allowBackgroundRunning:
      change = [&actions](bool wanted) { return actions.setBackgroundRunningAllowed(wanted); };
      break;
    case TesselSettingsItem::launchAtLogin:
      change = [&model](bool wanted) { return model.setLaunchAtLoginEnabled(wanted); };
      break;
    case TesselSettingsItem::browserAutomation:
      change = [&actions](bool wanted) { return actions.setBrowserAutomationEnabled(wanted); };
      break;
    // The constructor sends this item to makeServiceRow(), so the case only completes the switch;
    // `change` would stay empty here.
    case TesselSettingsItem::service:
      break;
  }
  // The getter works out isOn from the model afresh at each call, so the model and not the
  // checkbox decides what is shown.
  controlled_[slot(item)] = new ControlledToggle(
      box, context_.operations,
      [&model, item] { return settingsToggleRow(item, settingsState(model)).isOn; },
      std::move(change));

  QLabel* footnote = makeLabel(text(context_, shown.footnote), TextStyle::footnote, "secondary");
  layout->addWidget(footnote);
  // Kept because sync() rewrites this footnote; the other footnotes keep the text set here.
  if (item == TesselSettingsItem::browserAutomation) browserFootnote_ = footnote;

  if (shown.showsBackgroundItemsLink) {
    backgroundItemsLink_ = new LinkButton(text(context_, kOpenBackgroundItemsSettings));
    connect(backgroundItemsLink_, &QPushButton::clicked, this,
            [&model] { model.dependencies().openBackgroundItemsSettings(); });
    layout->addWidget(backgroundItemsLink_, 0, Qt::AlignLeft);
  }
  return row;
}

// Gives null for `service`, whose slot is never filled.
QCheckBox* SettingsView::toggle(TesselSettingsItem item) const { return toggles_[slot(item)]; }

void SettingsView::toggleService() {
  // The opposite of what the model says at the press, whatever the button showed.
  bool wanted = !context_.systemModel.isServiceEnabled();
  context_.operations.run(context_.appActions.setServiceEnabled(wanted));
}

// One state feeds the service row and the toggles' enabled flags, so they agree with each other.
void SettingsView::sync() {
  const SettingsState state = settingsState(context_.systemModel);

  const ServiceRowPresentation service = serviceRow(state);
  serviceDot_->setColour(service.dotColour);
  serviceStatus_->setText(text(context_, service.statusText));
  serviceButton_->setText(text(context_, service.buttonTitle));
  serviceButton_->setEnabled(service.buttonEnabled);

  for (TesselSettingsItem item : allTesselSettingsItems) {
    // The service item's slots are null and must not be used below.
    if (item == TesselSettingsItem::service) continue;
    const SettingsToggleRow shown = settingsToggleRow(item, state);
    toggles_[slot(item)]->setEnabled(shown.isEnabled);
    controlled_[slot(item)]->sync();
    if (item == TesselSettingsItem::browserAutomation) {
      browserFootnote_->setText(text(context_, shown.footnote));
    }
  }
}

}  // namespace tessel::views
