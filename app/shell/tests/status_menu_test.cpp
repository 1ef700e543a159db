/*
 * Checks the status menu and the hand icon on real Qt objects. The menu tests pass entries to
 * makeStatusMenu(), compare the QActions it builds with those entries, and collect what comes back
 * through the callback when actions are triggered. The icon test renders the icon at several sizes
 * and counts pixels. The menu returned by makeStatusMenu() belongs to the caller, so each test
 * holds it in a unique_ptr.
 */
#include "app/shell/status_menu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QImage>

#include "app/shell/hand_icon.h"

namespace tessel::app {
namespace {

TesselMenuPresentation presentation(TesselServiceState state, bool enabled, bool busy) {
  return {.serviceState = state, .isServiceEnabled = enabled, .isChangingService = busy};
}

TEST(StatusMenu, HoldsTheEntriesInOrderWithoutShortcutsAndPerformsTheChosenAction) {
  const std::vector<StatusMenuEntry> entries =
      buildStatusMenu(presentation(TesselServiceState::running, true, false));
  // Declared before the menu, whose callback refers to it, so that the menu is destroyed first.
  std::vector<StatusMenuAction> performed;
  std::unique_ptr<QMenu> menu(
      makeStatusMenu(entries, [&](StatusMenuAction action) { performed.push_back(action); }));

  EXPECT_EQ(menu->title(), "Tessel");
  const QList<QAction*> actions = menu->actions();
  // Fatal, because the loop below uses the same index for both lists and would read past the end
  // of the shorter one.
  ASSERT_EQ(actions.size(), static_cast<qsizetype>(entries.size()));
  for (qsizetype i = 0; i < actions.size(); ++i) {
    SCOPED_TRACE(i);
    const StatusMenuEntry& entry = entries[i];
    EXPECT_EQ(actions[i]->isSeparator(), entry.isSeparator);
    if (entry.isSeparator) continue;
    EXPECT_EQ(actions[i]->text().toStdString(), entry.title);
    EXPECT_EQ(actions[i]->isEnabled(), entry.enabled);
    EXPECT_TRUE(actions[i]->shortcut().isEmpty());
  }
  EXPECT_EQ(actions[1]->text(), QString::fromUtf8("\u25CF Running"));

  // Triggers in menu order, so the expected list below checks both the order of the entries and
  // which action each one carries.
  for (QAction* action : actions) {
    if (!action->isSeparator() && action->isEnabled()) action->trigger();
  }
  EXPECT_EQ(performed, (std::vector<StatusMenuAction>{
                           StatusMenuAction::openTessel, StatusMenuAction::toggleService,
                           StatusMenuAction::updateTessel, StatusMenuAction::quitTessel}));
}

TEST(StatusMenu, ShowsAnAmpersandAsItIs) {
  std::unique_ptr<QMenu> menu(makeStatusMenu(
      {{.title = "Salt & Pepper", .action = StatusMenuAction::openTessel, .enabled = true}},
      [](StatusMenuAction) {}));
  ASSERT_EQ(menu->actions().size(), 1);
  // iconText() is text() with the mnemonic markers removed: "Salt && Pepper" comes back with one
  // ampersand, while an unescaped one would vanish from the result.
  EXPECT_EQ(menu->actions()[0]->iconText(), "Salt & Pepper");
}

TEST(HandIcon, IsBlackOnTransparentAtEverySize) {
  const QIcon icon = handIcon();
  EXPECT_TRUE(icon.isMask());
  for (int size : {16, 22, 32, 64}) {
    SCOPED_TRACE(size);
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    // The pixel loops run up to size in both directions, so an image of another size must stop the
    // test here.
    ASSERT_EQ(image.size(), QSize(size, size));
    int opaque = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const QColor pixel = image.pixelColor(x, y);
        // Only fully transparent pixels are skipped; partly transparent ones at smoothed edges
        // must be black too.
        if (pixel.alpha() == 0) continue;
        EXPECT_EQ(pixel.red() + pixel.green() + pixel.blue(), 0);
        if (pixel.alpha() == 255) ++opaque;
      }
    }
    // A hand, not a blank or a filled square.
    EXPECT_GT(opaque, size * size / 5);
    // At size 16 the two bounds allow 52 to 191 fully opaque pixels out of 256.
    EXPECT_LT(opaque, size * size * 3 / 4);
  }
}

}  // namespace
}  // namespace tessel::app
