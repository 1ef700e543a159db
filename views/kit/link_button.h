#pragma once

#include <optional>
#include <string>

#include <QPushButton>

namespace tessel::views {

struct ViewPlatform;

// A borderless button drawn as a link (accent colour, pointing-hand cursor), optionally with the
// "arrow.up.right" symbol after the text.
class LinkButton : public QPushButton {
 public:
  explicit LinkButton(const QString& text, bool showsArrow = false, QWidget* parent = nullptr);

  // Opens `url` through the platform on each click; disabled when there is no url (an unreadable
  // deployment record). Replaces an earlier target.
  void openOnClick(ViewPlatform& platform, std::optional<std::string> url);
  const std::optional<std::string>& url() const { return url_; }

 private:
  std::optional<std::string> url_;
  QMetaObject::Connection connection_;
};

}  // namespace tessel::views
