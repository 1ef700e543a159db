/*
 * Builds a menu from a list of entries and connects each item to one shared callback, which
 * receives that entry's action.
 */
#include "app/shell/status_menu.h"

#include <QAction>
#include <QString>

namespace tessel::app {

QMenu* makeStatusMenu(const std::vector<StatusMenuEntry>& entries,
                      std::function<void(StatusMenuAction)> perform, QWidget* parent) {
  auto* menu = new QMenu(QString::fromUtf8(kStatusMenuTitle), parent);
  for (const StatusMenuEntry& entry : entries) {
    if (entry.isSeparator) {
      menu->addSeparator();
      continue;
    }
    // "&" would mark a mnemonic; the title is shown as it is.
    QString title = QString::fromStdString(entry.title).replace('&', "&&");
    // An entry titled "A & B" arrives here as "A && B", which Qt draws as "A & B".
    QAction* action = menu->addAction(title);
    action->setEnabled(entry.enabled);
    action->setShortcutContext(Qt::WidgetShortcut);
    // Copied by value, as the connection outlives the loop's `entry`.
    const StatusMenuAction chosen = entry.action;
    QObject::connect(action, &QAction::triggered, menu, [perform, chosen] { perform(chosen); });
  }
  return menu;
}

}  // namespace tessel::app
