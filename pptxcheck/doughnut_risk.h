#pragma once

#include <string_view>

#include "pptxcheck/xml_node.h"

namespace tessel::pptxcheck {

// Whether `element` has a c:spPr child with a DrawingML child named `fill`.
bool hasFill(const XmlNode& element, std::string_view fill);

// Whether the c:doughnutChart `doughnut` has the shape viewers may colour differently: one
// series with varyColors on, an explicit series solidFill, no per-point fill, and one numeric
// container of N > 1 points with distinct indexes below N and finite values.
bool matchesDoughnut(const XmlNode& doughnut);

}  // namespace tessel::pptxcheck
