/*
 * Holds the fixed content of the capability pages as constant tables and hands each table out as a
 * span. The texts are message constants, while symbols and colours are plain names written in
 * place. Nothing is computed or copied per call, so callers share the same entries and can keep
 * the spans.
 */
#include "views/presenters/capability_cards.h"

#include "views/messages.h"

namespace tessel::views {

std::span<const CapabilityCardContent> officeAndDataCards() {
  // Static storage keeps the returned span valid after the call. Entries are filled by position,
  // so their order must follow the struct's fields; those that stop at the status badge get no
  // prerequisite and no browser sample.
  static constexpr CapabilityCardContent kCards[] = {
      {kDataAnalysis, "chart.bar.xaxis", kDataAnalysisDescription, kDataAnalysisFormats,
       kDataAnalysisExample, kBuiltInBadge},
      {kProfessionalTypesetting, "book", kProfessionalTypesettingDescription,
       kProfessionalTypesettingFormat, kProfessionalTypesettingExample, kBuiltInBadge},
      {kTextDocuments, "doc.text", kTextDocumentsDescription, kTextDocumentsFormat,
       kTextDocumentsExample, kBuiltInBadge},
      {kSpreadsheets, "tablecells", kSpreadsheetsDescription, kSpreadsheetsFormat,
       kSpreadsheetsExample, kBuiltInBadge},
      {kPresentations, "rectangle.on.rectangle", kPresentationsDescription, kPresentationsFormat,
       kPresentationsExample, kBuiltInBadge},
  };
  return kCards;
}

std::span<const CapabilityCardContent> automationCards() {
  // Each entry here also gives a prerequisite, and only the browser card sets the last field,
  // which turns on the product-list sample.
  static constexpr CapabilityCardContent kCards[] = {
      {kBrowserActions, "globe", kBrowserActionsDescription, kBrowserActionsFormats,
       kBrowserActionsExample, kSupportedBadge, kBrowserActionsPrerequisite, true},
      {kFileHandling, "doc", kFileHandlingDescription, kFileHandlingFormats, kFileHandlingExample,
       kSupportedBadge, kFileHandlingPrerequisite},
      {kLocalTasks, "laptopcomputer", kLocalTasksDescription, kLocalTasksFormats,
       kLocalTasksExample, kSupportedBadge, kLocalTasksPrerequisite},
  };
  return kCards;
}

std::span<const WorkflowStepContent> workflowSteps() {
  static constexpr WorkflowStepContent kSteps[] = {
      {kReadWebPages, kReadWebPagesSubtitle, "globe", "blue"},
      {kOrganizeFiles, kOrganizeFilesSubtitle, "doc", "green"},
      {kAnalyzeData, kAnalyzeDataSubtitle, "chart.bar", "purple"},
      {kCreateReports, kCreateReportsSubtitle, "doc.text", "orange"},
  };
  return kSteps;
}

}  // namespace tessel::views
