/*
 * Checks the two credential rows against a real credential state: what they show, what the buttons
 * copy, and how the label and box are placed. No bridge is bound here, so a test that changes the
 * state calls sync() itself before it reads new text. Copying needs no sync, because the buttons
 * ask the state directly. The clipboard is shared by the whole process, so tests put a known text
 * on it before they press copy.
 */
#include "views/connection/connection_credential_fields.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

#include "views/messages.h"
#include "views/testing/view_world.h"

namespace tessel::views {
namespace {

using testing::ViewWorld;

// A fixed count, whatever the length of the key.
const QString kEighteenBullets(18, QChar(0x2022));
const std::string kEndpoint = "https://relay.tessel.example/mcp";

class ConnectionCredentialFieldsTest : public ::testing::Test {
 protected:
  // Gives the shared state a configuration with `key` and shows fields for it.
  ConnectionCredentialFields& show(const std::string& key,
                                   std::optional<int> labelWidth = std::nullopt,
                                   const std::string& endpoint = kEndpoint) {
    // Set first, because the sync below dereferences the state's configuration.
    world.credentials.setHostConfiguration(config::HostConfiguration{endpoint, key});
    // A second call in one test destroys the earlier widget, so references to its rows must not be
    // kept across calls.
    fields.emplace(world.context(), accessKeyLabels(), labelWidth);
    fields->resize(560, fields->sizeHint().height());
    fields->sync(*world.credentials.hostConfiguration());
    fields->show();
    world.settle();
    return *fields;
  }

  static void setClipboard(const QString& text) { QGuiApplication::clipboard()->setText(text); }
  static QString clipboard() { return QGuiApplication::clipboard()->text(); }

  // Declared before the fields, so it is destroyed after them; they hold references into its
  // context.
  ViewWorld world;
  std::optional<ConnectionCredentialFields> fields;
};

TEST_F(ConnectionCredentialFieldsTest, AHiddenKeyShowsEighteenBulletsAndCopiesTheRealKey) {
  // Lengths 1 and 64 lie on either side of 18, so bullets that followed the key's length would
  // fail in at least one case.
  for (const std::string key : {std::string("k"), std::string(64, 'f')}) {
    SCOPED_TRACE(key.size());
    setClipboard("before");
    CredentialValueField& secret = *show(key).secretField();
    EXPECT_EQ(secret.valueBox()->text(), kEighteenBullets);
    QTest::mouseClick(secret.copyButton(), Qt::LeftButton);
    // The copy is the full key even though the box holds only bullets.
    EXPECT_EQ(clipboard(), QString::fromStdString(key));
    // Copying must not reveal the key as a side effect.
    EXPECT_FALSE(world.credentials.isAccessKeyVisible());
  }
}

TEST_F(ConnectionCredentialFieldsTest, RevealShowsTheKeyAndASecondPressHidesIt) {
  const std::string key(40, 'a');
  // This reference stays good across the syncs below, which update the row in place.
  CredentialValueField& secret = *show(key).secretField();
  EXPECT_EQ(secret.revealButton()->accessibleName(), "Show Access Key");
  EXPECT_EQ(secret.revealButton()->property("symbol").toString(), "eye");

  QTest::mouseClick(secret.revealButton(), Qt::LeftButton);
  ASSERT_TRUE(world.credentials.isAccessKeyVisible());
  // The press only flipped the flag in the state; this brings the new flag to the row.
  fields->sync(*world.credentials.hostConfiguration());
  EXPECT_EQ(secret.valueBox()->text(), QString::fromStdString(key));
  EXPECT_EQ(secret.revealButton()->accessibleName(), "Hide Access Key");
  EXPECT_EQ(secret.revealButton()->property("symbol").toString(), "eye.slash");

  QTest::mouseClick(secret.revealButton(), Qt::LeftButton);
  fields->sync(*world.credentials.hostConfiguration());
  // The bullets return, so the key's text does not linger in the box after it is hidden.
  EXPECT_EQ(secret.valueBox()->text(), kEighteenBullets);
}

TEST_F(ConnectionCredentialFieldsTest, CopyingAnAbsentValueLeavesTheClipboardUntouched) {
  show("secret-key");
  // The configuration goes away between the last sync and the press.
  world.credentials.setHostConfiguration(std::nullopt);
  // No sync follows the removal, so the rows still show the old values; only asking the state at
  // the press can tell that they are gone.
  for (CredentialValueField* field : {fields->endpointField(), fields->secretField()}) {
    // Reset for each row, so that the second check does not depend on the first.
    setClipboard("kept");
    QTest::mouseClick(field->copyButton(), Qt::LeftButton);
    EXPECT_EQ(clipboard(), "kept") << field->objectName().toStdString();
  }
}

TEST_F(ConnectionCredentialFieldsTest, TheEndpointCopiesItselfAndHasNoRevealNorSensitiveMark) {
  show("secret-key");
  CredentialValueField& endpoint = *fields->endpointField();
  CredentialValueField& secret = *fields->secretField();

  EXPECT_EQ(endpoint.label()->text(), "Public MCP URL");
  EXPECT_EQ(endpoint.valueBox()->text(), QString::fromStdString(kEndpoint));
  EXPECT_EQ(endpoint.revealButton(), nullptr);
  // The copy button is the only tool button, so no hidden reveal button is left in the row.
  EXPECT_EQ(endpoint.findChildren<QToolButton*>().size(), 1);
  // The property is set to false here and not merely left out; toBool() would give false in both
  // cases.
  EXPECT_FALSE(endpoint.valueBox()->property("privacySensitive").toBool());
  EXPECT_EQ(endpoint.copyButton()->accessibleName(), "Copy Public MCP URL");
  setClipboard("before");
  QTest::mouseClick(endpoint.copyButton(), Qt::LeftButton);
  EXPECT_EQ(clipboard(), QString::fromStdString(kEndpoint));

  EXPECT_EQ(secret.label()->text(), "Access Key");
  EXPECT_TRUE(secret.valueBox()->property("privacySensitive").toBool());
  ASSERT_NE(secret.revealButton(), nullptr);
  EXPECT_TRUE(secret.revealButton()->isVisible());
  EXPECT_TRUE(secret.copyButton()->isVisible());
  EXPECT_EQ(secret.copyButton()->accessibleName(), "Copy Access Key");
  EXPECT_EQ(secret.copyButton()->property("symbol").toString(), "doc.on.doc");
}

TEST_F(ConnectionCredentialFieldsTest, ALongValueStaysOnOneLineScrollsAndCanBeSelected) {
  // The 300 repeated letters make the address 333 characters long, far too wide for a row of 560
  // pixels.
  const std::string endpoint = "https://relay.tessel.example/" + std::string(300, 'p') + "/mcp";
  QLineEdit& box = *show("k", std::nullopt, endpoint).endpointField()->valueBox();
  const QString value = QString::fromStdString(endpoint);

  EXPECT_EQ(box.text(), value);
  EXPECT_TRUE(box.isReadOnly());
  // Guards the test itself: if the value fitted, the scrolling checks below would prove nothing.
  ASSERT_GT(QFontMetrics(box.font()).horizontalAdvance(value), box.width());
  EXPECT_EQ(box.parentWidget()->height(), 36);
  // One pixel of tolerance, since integer centres of odd and even heights can differ by rounding.
  EXPECT_NEAR(box.geometry().center().y(), box.parentWidget()->rect().center().y(), 1);
  // U+2026 is the ellipsis, which would show that the value had been shortened.
  EXPECT_FALSE(box.displayText().contains(QChar(0x2026)));

  // The end of the value scrolls into the box.
  box.setFocus();
  QTest::keyClick(&box, Qt::Key_End);
  EXPECT_EQ(box.cursorPosition(), value.size());
  // The line edit updates its sideways scroll while painting, so a paint is forced before the
  // cursor rectangle is read.
  box.repaint();
  // The cursor stands after the last character, so finding it inside the box means the end is in
  // view.
  EXPECT_TRUE(box.rect().contains(box.inputMethodQuery(Qt::ImCursorRectangle).toRect().center()));

  // Shift+Home from the end selects back to the first character, so the selection is the whole
  // value, including what is out of view.
  QTest::keyClick(&box, Qt::Key_Home, Qt::ShiftModifier);
  EXPECT_EQ(box.selectedText(), value);
  EXPECT_EQ(box.text(), value);
}

TEST_F(ConnectionCredentialFieldsTest, WithoutALabelWidthTheLabelStandsAboveTheBox) {
  show("k");
  for (CredentialValueField* field : {fields->endpointField(), fields->secretField()}) {
    QWidget& box = *field->valueBox()->parentWidget();
    EXPECT_EQ(field->label()->x(), box.x());
    // QRect's bottom() is the last row inside the rectangle, hence the 1 before the spacing of 6:
    // a label 20 high at y = 0 has bottom 19, and the box starts at 26.
    EXPECT_EQ(field->label()->geometry().bottom() + 1 + 6, box.y());
  }
}

TEST_F(ConnectionCredentialFieldsTest, WithALabelWidthTheLabelColumnIsExactlyThatWide) {
  show("k", 116);
  for (CredentialValueField* field : {fields->endpointField(), fields->secretField()}) {
    QWidget& box = *field->valueBox()->parentWidget();
    EXPECT_EQ(field->label()->width(), 116);
    // The box starts after the column and the gap, at 128, in both rows, so the two boxes line up.
    EXPECT_EQ(box.x(), 116 + 12);
    EXPECT_NEAR(field->label()->geometry().center().y(), box.geometry().center().y(), 1);
  }
  // The AI Agent page changes the width as its own width changes.
  fields->setLabelWidth(std::nullopt);
  // Lets the replaced layout take effect before positions are read.
  world.settle();
  // Back at the left edge instead of 128, so the side-by-side layout is gone.
  EXPECT_EQ(fields->secretField()->valueBox()->parentWidget()->x(), 0);
  // The label ends above the box, which shows the stacked order was restored after the fixed
  // width.
  EXPECT_LT(fields->secretField()->label()->geometry().bottom(),
            fields->secretField()->valueBox()->parentWidget()->y());
}

}  // namespace
}  // namespace tessel::views
