/*
 * Keeps the wording of errors and findings in one place, as constants that several source files
 * can include without defining them twice. Nothing ties a marker to the helper that fills it, so
 * changing "%q" to "%s" means changing the call as well.
 */
#pragma once

// The checker's messages. They are the report's and the summary's fixed texts, read by users and
// by programs alike, so they are not translated. "%q" marks where a quoted name goes
// (withQuoted), "%s" and "%d" what a caller fills in.
namespace tessel::pptxcheck {

// Numbers.
inline constexpr const char* kInvalidInteger = "invalid integer %q";
// Kept apart from the syntax error: 9223372036854775808 is a well-formed integer, but one above
// the largest signed 64-bit value.
inline constexpr const char* kIntegerOutOfRange = "integer out of range %q";
inline constexpr const char* kInvalidNumber = "invalid number %q";
// For example 1e999, which is written correctly but does not fit a double.
inline constexpr const char* kNumberOutOfRange = "number out of range %q";

// Package reader.
inline constexpr const char* kOpenZip = "open PPTX ZIP";
// Package::open wraps this in kOpenZip, but throws kAmbiguousZipPart without that context.
inline constexpr const char* kTooManyZipEntries = "too many ZIP entries";
// Covers names that differ only in ASCII case as well as spellings with a leading slash or a
// backslash.
inline constexpr const char* kAmbiguousZipPart = "ambiguous ZIP part %q";
inline constexpr const char* kMissingXmlPart = "missing XML part %q";
// Judged by the size the archive declares; too many bytes actually read give kXmlLimitExceeded
// instead. The limit is spelled out, so this text must change together with kXmlPartLimit.
inline constexpr const char* kXmlPartTooLarge = "XML part exceeds 16 MiB: %q";
inline constexpr const char* kXmlLimitExceeded = "XML parsing limit exceeded";
inline constexpr const char* kParsePart = "parse %q";
inline constexpr const char* kXmlNestingTooDeep = "XML nesting exceeds 256";
inline constexpr const char* kXmlTooManyElements = "XML element count exceeds 1048576";
inline constexpr const char* kMultipleXmlRoots = "multiple XML roots";
inline constexpr const char* kTextOutsideRoot = "text outside XML root";
inline constexpr const char* kEmptyXml = "empty XML";
// filled replaces one marker per call, so a message with two markers needs two calls.
inline constexpr const char* kXmlSyntaxError = "XML syntax error on line %d: %s";
inline constexpr const char* kXmlOtherEncoding = "XML encoding other than UTF-8";
inline constexpr const char* kXmlEntityDeclaration = "XML entity declarations are not allowed";
inline constexpr const char* kUnsupportedRelationshipNamespace =
    "unsupported relationship namespace";
inline constexpr const char* kBadRelationshipId = "missing or duplicate relationship ID";
inline constexpr const char* kUnsupportedInternalRelationship =
    "unsupported internal relationship %q";
inline constexpr const char* kRelationshipEscapes = "relationship escapes package: %q";
inline constexpr const char* kInvalidUriEscape = "invalid URI escape in %q";
inline constexpr const char* kInvalidUri = "invalid URI %q";

// Layout and content scan.
inline constexpr const char* kAmbiguousMainPart = "unsupported or ambiguous main presentation part";
inline constexpr const char* kUnsupportedPresentationNamespace =
    "unsupported presentation namespace";
inline constexpr const char* kAmbiguousSlideSizeOrList = "missing or ambiguous slide size/list";
inline constexpr const char* kInvalidCanvas = "invalid canvas";
// One text for several causes: an unknown relationship, a wrong type, an external target, an
// absent part, an empty or repeated id, or a repeated part.
inline constexpr const char* kAmbiguousSlide = "missing or ambiguous slide relationship/identity";
inline constexpr const char* kNoSlides = "no slides";
inline constexpr const char* kAmbiguousRelationshipPart = "ambiguous relationship part %q";
inline constexpr const char* kUnsupportedChartRelationship =
    "missing or unsupported chart relationship";
inline constexpr const char* kExternalContentLimitation =
    "External content relationship %s#%s: original-location rendering NOT VERIFIED";
inline constexpr const char* kDoughnutRiskCode = "doughnut-series-fill-vary-colors";
// Adjacent literals join with nothing between them, so the blank that ends a piece belongs to the
// text.
inline constexpr const char* kDoughnutRiskMessage =
    "Potential target-viewer colour difference. Confirm intended colours using pinned "
    "help/readback; inspect actual viewer if required. Intentional monochrome may be retained "
    "with a QA explanation.";
// Here the commas keep the entries apart; without one, two facts would silently become one.
inline constexpr const char* kDoughnutRiskFacts[] = {
    "single series", "multiple cached numeric points", "varyColors=true",
    "explicit series solidFill", "no explicit per-point fill"};

}  // namespace tessel::pptxcheck
