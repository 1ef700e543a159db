#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace tessel::views {

// One capability card: translation keys for its texts, a symbol name for its label row. The
// cards are fixed; nothing on them follows live state.
struct CapabilityCardContent {
  std::string_view title;
  std::string_view systemImage;
  std::string_view description;
  std::optional<std::string_view> format;
  std::string_view example;
  std::string_view status;
  std::optional<std::string_view> prerequisite = std::nullopt;
  // The card shows the product-list sample with its content.
  bool showsBrowserExample = false;

  bool operator==(const CapabilityCardContent&) const = default;
};

// One step of the Automation page's example workflow, drawn in the colour named `color`.
struct WorkflowStepContent {
  std::string_view title;
  std::string_view subtitle;
  std::string_view systemImage;
  std::string_view color;

  bool operator==(const WorkflowStepContent&) const = default;
};

// The Office & Data page's five cards: the first two share a row, the other three the
// document row below the section heading.
std::span<const CapabilityCardContent> officeAndDataCards();
// The Automation page's three cards: the browser card at full width, then a row of two.
std::span<const CapabilityCardContent> automationCards();
// The example workflow's four steps, in order.
std::span<const WorkflowStepContent> workflowSteps();

// Symbols that are the same on every card or page.
inline constexpr std::string_view kCapabilityStatusSymbol = "checkmark";
inline constexpr std::string_view kCapabilityFooterSymbol = "bubble.left";
inline constexpr std::string_view kProductListSymbol = "list.bullet.rectangle";
// The status badge's colour, its fill taking it at kCapabilityBadgeFillOpacity.
inline constexpr std::string_view kCapabilityStatusColor = "green";
inline constexpr double kCapabilityBadgeFillOpacity = 0.1;
// A workflow step's background takes the step's colour at this opacity.
inline constexpr double kWorkflowStepFillOpacity = 0.08;

// The product-list sample's panel is filled with this colour at this opacity.
inline constexpr std::string_view kProductPanelColor = "quaternary";
inline constexpr double kProductPanelFillOpacity = 0.3;

// The product-list sample's rows: sample data, shown as it is in every language, each with an
// em dash in place of a price.
inline constexpr std::array<std::string_view, 3> kProductSampleItems = {"Item A", "Item B",
                                                                        "Item C"};
inline constexpr std::string_view kProductSamplePrice = "\u2014";

}  // namespace tessel::views
