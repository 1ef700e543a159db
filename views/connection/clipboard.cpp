/*
 * Puts a value on the system clipboard; the early return comes before the clear, so an absent
 * value wipes nothing.
 */
#include "views/connection/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tessel::views {

void copyToClipboard(const std::optional<std::string>& value) {
  if (!value) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(QString::fromStdString(*value));
}

}  // namespace tessel::views
