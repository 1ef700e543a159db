#pragma once

namespace tessel::views {

// The widths every page derives from the width it measures (its scroll viewport's width, in
// pixels): the content is at most 820 wide after 24 of padding on each side; columns split it
// with 16 between neighbours, floored, the leftover pixels staying at the trailing edge.
inline constexpr int kMaximumContentWidth = 820;
inline constexpr int kPagePadding = 24;
inline constexpr int kColumnSpacing = 16;

// min(measured − 48, 820), never below zero.
int contentWidth(int measuredWidth);
// floor((w − 16) / 2): each of two columns in content width `w`.
int halfColumnWidth(int contentWidth);
// floor((w − 32) / 3): each of three columns in content width `w`.
int thirdColumnWidth(int contentWidth);

}  // namespace tessel::views
