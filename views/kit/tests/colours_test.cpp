#include "views/kit/colours.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "views/presenters/capability_cards.h"
#include "views/presenters/sidebar_presentation.h"

namespace tessel::views {
namespace {

// An unknown name silently paints in the primary colour, so every name the presenters hand out
// must be in the table.
TEST(Colours, EveryPresenterColourIsNamed) {
  std::vector<std::string_view> names = {kProductPanelColor, kCapabilityStatusColor, kWindowTint};
  for (const WorkflowStepContent& step : workflowSteps()) names.push_back(step.color);
  for (std::string_view name : names) EXPECT_TRUE(isNamedColour(name)) << name;
  EXPECT_FALSE(isNamedColour("quinary"));
  EXPECT_EQ(namedColour("quinary"), namedColour("primary"));
}

// The fills step from tertiary to the fainter quaternary in the same neutral.
TEST(Colours, QuaternaryIsTheTertiaryNeutralOneStepLighter) {
  const QColor tertiary = namedColour("tertiary");
  const QColor quaternary = namedColour("quaternary");
  EXPECT_EQ(quaternary.rgb() & 0xffffff, tertiary.rgb() & 0xffffff);
  EXPECT_GT(quaternary.alphaF(), 0);
  EXPECT_LT(quaternary.alphaF(), tertiary.alphaF());
  EXPECT_NEAR(namedColour("quaternary", 0.3).alphaF(), quaternary.alphaF() * 0.3, 0.01);
}

}  // namespace
}  // namespace tessel::views
