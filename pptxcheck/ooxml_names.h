#pragma once

#include "pptxcheck/xml_node.h"

// The Office Open XML names the checker reads: the transitional namespaces of ECMA-376 and the
// relationship types it follows. The strict class's URIs are deliberately absent.
namespace tessel::pptxcheck::ooxml {

inline constexpr const char* kPackageRelationshipsNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr const char* kRelationshipsNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr const char* kPresentationNs =
    "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr const char* kChartNs = "http://schemas.openxmlformats.org/drawingml/2006/chart";
inline constexpr const char* kDrawingNs = "http://schemas.openxmlformats.org/drawingml/2006/main";

inline constexpr const char* kOfficeDocumentType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr const char* kSlideType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide";
inline constexpr const char* kChartType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/chart";
inline constexpr const char* kHyperlinkType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

// Element names as prefix:local, the prefix standing for its namespace above.
constexpr XmlName p(const char* local) { return {kPresentationNs, local}; }
constexpr XmlName c(const char* local) { return {kChartNs, local}; }
constexpr XmlName a(const char* local) { return {kDrawingNs, local}; }
constexpr XmlName r(const char* local) { return {kRelationshipsNs, local}; }
constexpr XmlName rel(const char* local) { return {kPackageRelationshipsNs, local}; }

}  // namespace tessel::pptxcheck::ooxml
