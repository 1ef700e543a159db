/*
 * Walks the user through the permission steps one press at a time. Each advance refreshes the
 * model, takes the next step from it, shows that step's screen and then performs it; when no step
 * is left, it calls the finishing callback instead. sync() redraws from currentStep_ and the
 * model's values, so the owner has to call it again when the model changes.
 */
#include "views/permissions/permission_setup_guide.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "views/kit/labels.h"
#include "views/kit/operation_runner.h"
#include "views/kit/symbols.h"
#include "views/kit/text.h"
#include "views/kit/text_style.h"
#include "views/kit/view_context.h"
#include "views/messages.h"

namespace tessel::views {
namespace {

constexpr int kPadding = 12;
constexpr int kCornerRadius = 8;
constexpr double kFillOpacity = 0.08;
constexpr int kSymbolFrameWidth = 24;

}  // namespace

PermissionSetupGuide::PermissionSetupGuide(ViewContext& context, std::function<void()> onFinish,
                                           QWidget* parent)
    : FilledShape("indigo", kFillOpacity, kCornerRadius, parent),
      context_(context),
      onFinish_(std::move(onFinish)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  row->setSpacing(12);
  // The symbol's size follows the title font's height, while its frame stays fixed, so the texts
  // start at the same x for every symbol.
  const int symbolSize = QFontMetrics(textFont(TextStyle::title3)).height();
  symbol_ = new SymbolView("hand.raised.fill", "indigo", symbolSize);
  symbol_->setFixedWidth(kSymbolFrameWidth);
  symbol_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  row->addWidget(symbol_, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(5);
  title_ = makeLabel({}, TextStyle::subheadline, "primary", QFont::DemiBold);
  detail_ = makeLabel({}, TextStyle::footnote, "secondary");
  note_ = makeLabel(text(context_, kFollowSystemInstructions), TextStyle::caption, "secondary");
  texts->addWidget(title_);
  texts->addWidget(detail_);
  texts->addWidget(note_);
  row->addLayout(texts, 1);
  row->addSpacing(8);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  finish_ = new QPushButton;
  finish_->setFlat(true);
  advance_ = new QPushButton;
  advance_->setDefault(true);
  buttons->addWidget(finish_);
  buttons->addWidget(advance_);
  row->addLayout(buttons);
  row->setAlignment(buttons, Qt::AlignTop);

  QObject::connect(finish_, &QPushButton::clicked, this, [this] { finish(); });
  // The advance gets a guarded pointer and the model separately, because it can outlive this guide
  // while it waits for the refresh.
  QObject::connect(advance_, &QPushButton::clicked, this, [this] {
    context_.operations.run(advance(QPointer(this), &context_.systemModel));
  });
  // The title, the detail and both buttons were made without text; this fills them in.
  sync();
}

void PermissionSetupGuide::finish() {
  // The card may remove this guide while finishing: run a copy.
  std::function<void()> onFinish = onFinish_;
  // The members may be gone once this returns, so nothing may follow it here.
  onFinish();
}

// Gathers what the presenter needs: the guide's own step and the two model values, read afresh at
// each call.
PermissionGuideState PermissionSetupGuide::state() const {
  const app::TesselSystemViewModel& model = context_.systemModel;
  return {.currentStep = currentStep_,
          .accessibilitySetupTarget = model.accessibilitySetupTarget(),
          .isCheckingPermissions = model.isCheckingPermissions()};
}

void PermissionSetupGuide::sync() {
  const PermissionGuideScreen screen = permissionGuideScreen(state());
  symbol_->setSymbol(screen.symbol, "indigo");
  title_->setText(text(context_, screen.title));
  detail_->setText(text(context_, screen.detail));
  note_->setVisible(screen.showsNote);
  finish_->setText(text(context_, screen.finishTitle));
  advance_->setText(text(context_, screen.advanceTitle));
  advance_->setEnabled(screen.isAdvanceEnabled);
}

base::Task<void> PermissionSetupGuide::advance(QPointer<PermissionSetupGuide> guide,
                                               app::TesselSystemViewModel* model) {
  co_await model->refreshPermissions();
  if (!guide) co_return;
  // The guide is known to exist here, and its state is read after the refresh, so a permission
  // granted since the last press counts.
  const std::optional<app::TesselPermissionSetupStep> after =
      guideStepToContinueAfter(guide->state());
  const std::optional<app::TesselPermissionSetupStep> next = model->nextPermissionSetupStep(after);
  if (!next) {
    guide->finish();
    co_return;
  }
  // The step is stored and shown before it is performed, so the guide already explains it while
  // the request runs. Nothing touches the guide after the wait below, as it may be deleted
  // meanwhile.
  guide->currentStep_ = next;
  guide->sync();
  co_await model->performPermissionSetupStep(*next);
}

}  // namespace tessel::views
