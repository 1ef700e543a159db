/*
 * Shows the system model's error in a row of symbol and text while that error belongs to this
 * widget's section. The constructor builds the row, binds sync() to the bridge and runs it once;
 * each later round reads the model afresh.
 */
#include "views/kit/system_error_message.h"

#include <QHBoxLayout>

#include "views/kit/labels.h"
#include "views/kit/symbols.h"
#include "views/kit/text.h"
#include "views/kit/view_context.h"

namespace tessel::views {

SystemErrorMessage::SystemErrorMessage(const ViewContext& context, app::TesselSection section,
                                       QWidget* parent)
    : QWidget(parent), context_(context), section_(section) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  symbol_ = new SymbolView("exclamationmark.triangle.fill", "red", 16, this);
  text_ = makeLabel({}, TextStyle::body, "red", std::nullopt, this);
  text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(symbol_, 0, Qt::AlignTop);
  row->addWidget(text_, 1);
  context_.bridge.bind(this, [this] { sync(); });
  // A binding runs only after a later change, so an error that already exists needs this first
  // call.
  sync();
}

void SystemErrorMessage::sync() {
  const app::TesselSystemViewModel& model = context_.systemModel;
  const bool shown = model.errorSection() == section_ && model.errorMessage().has_value();
  if (shown) text_->setText(verbatim(*model.errorMessage()));
  // While hidden, the label keeps its last text; only the accessible name is cleared.
  setAccessibleName(shown ? text_->text() : QString());
  setVisible(shown);
}

}  // namespace tessel::views
