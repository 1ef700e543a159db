/*
 * Styles a push button as a text link that opens a URL through the platform's callback.
 */
#include "views/kit/link_button.h"

#include "views/kit/colours.h"
#include "views/kit/symbols.h"
#include "views/kit/text_style.h"
#include "views/kit/view_platform.h"

namespace tessel::views {

LinkButton::LinkButton(const QString& text, bool showsArrow, QWidget* parent)
    : QPushButton(text, parent) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  applyTextStyle(this, TextStyle::body);
  applyColour(this, "accent");
  setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; text-align: left; }"));
  if (showsArrow) {
    applySymbol(this, "arrow.up.right", "accent", 10);
    // Mirrors the button so that the arrow, its icon, comes after the text.
    setLayoutDirection(Qt::RightToLeft);
  }
}

void LinkButton::openOnClick(ViewPlatform& platform, std::optional<std::string> url) {
  url_ = std::move(url);
  // Drops the handler of an earlier call, so one click opens one page.
  disconnect(connection_);
  setEnabled(url_.has_value());
  if (!url_) return;
  // The platform is captured by reference and must outlive this connection.
  connection_ = connect(this, &QAbstractButton::clicked, this, [this, &platform] {
    if (url_ && platform.openURL) platform.openURL(*url_);
  });
}

}  // namespace tessel::views
