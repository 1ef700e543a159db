/*
 * Builds one row for a checked folder in two stages: the constructor lays out empty labels, and
 * show() fills in the texts, the status colour and the accessibility strings, so a row can be
 * refilled for another folder.
 */
#include "views/permissions/file_access_row.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "views/kit/colours.h"
#include "views/kit/labels.h"
#include "views/kit/text.h"
#include "views/permissions/middle_elided_label.h"

namespace tessel::views {

FileAccessRowView::FileAccessRowView(const ViewContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_ = makeLabel({}, TextStyle::subheadline, "primary", QFont::Medium);
  path_ = new MiddleElidedLabel;
  path_->setFont(monospacedFont(TextStyle::caption));
  path_->setProperty("textStyle", QString::fromUtf8(textStyleName(TextStyle::caption)));
  applyColour(path_, "secondary");
  texts->addWidget(title_);
  texts->addWidget(path_);
  // The texts take the spare width; the path asks for none, so a long one never pushes the status
  // word out.
  row->addLayout(texts, 1);
  status_ = makeLabel({}, TextStyle::footnote, "secondary", QFont::Medium);
  status_->setWordWrap(false);
  row->addWidget(status_, 0, Qt::AlignVCenter);
}

void FileAccessRowView::show(const FileAccessRow& row) {
  // A title flagged as translated goes through text(); any other is shown exactly as given.
  title_->setText(row.isTitleTranslated ? text(context_, row.title) : verbatim(row.title));
  path_->setText(verbatim(row.path));
  // The label may draw the path cut, so the tooltip gives it whole.
  path_->setToolTip(path_->text());
  status_->setText(text(context_, row.status.word));
  applyColour(status_, row.status.colour);
  setAccessibleName(title_->text());
  setAccessibleDescription(path_->text() + QStringLiteral(", ") + status_->text());
}

}  // namespace tessel::views
