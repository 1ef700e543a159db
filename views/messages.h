/*
 * Holds the texts as lists of X(name, text) entries, where X is a macro the user of the list
 * passes in. The same entries thus become named constants at the end of this header and an array
 * in messages.cpp, and the two cannot drift apart. Literals written side by side are joined by the
 * compiler, so the key is the whole joined text, and rewording it means changing the key in the
 * translation tables too. In kAgentInstruction, %1$@ is the server URL and %2$@ the token; the
 * numbers let a translation put them in another order.
 */
#pragma once

#include <span>
#include <string_view>

#include "base/message_list.h"

// The user-facing English texts of the window's pages. Each is also its translation key in the
// Localizable.strings tables. A text the app's state model already has (app/messages.h) is taken
// from there, not spelled again. One list per page group; TESSEL_VIEW_MESSAGES joins them.

// ---- The kit.
#define TESSEL_VIEW_KIT_MESSAGES(X)                                                                \
  /* A disclosure group's accessibility value, by its expanded flag. */                            \
  X(kExpanded, "Expanded")                                                                         \
  X(kCollapsed, "Collapsed")

// ---- The shell and its sidebar.
#define TESSEL_VIEW_SHELL_MESSAGES(X)                                                              \
  /* The sidebar's row titles, in sidebar order; a page whose header title is its row's title */   \
  /* takes it from here. */                                                                        \
  X(kOverview, "Overview")                                                                         \
  X(kWebAI, "Web AI")                                                                              \
  X(kOfficeAndData, "Office & Data")                                                               \
  X(kAutomation, "Automation")                                                                     \
  X(kAIAgent, "AI Agent")                                                                          \
  X(kPermissions, "Permissions")                                                                   \
  X(kSettings, "Settings")                                                                         \
  X(kAbout, "About")                                                                               \
  /* The page headers' subtitles that no page list holds (About's is its tagline). */              \
  /* The pages take them from here. */                                                             \
  X(kAIAgentSubtitle,                                                                              \
    "Connect your AI Agent to remotely edit files and code, and run tests on this computer.")      \
  X(kPermissionsSubtitle, "Allow Tessel to work with your Mac.")                                   \
  X(kSettingsSubtitle, "Choose how Tessel behaves on your Mac.")                                   \
  X(kAboutTagline, "Connect your AI assistant to Tessel.")

// ---- The Overview page, the assistant connection content and the Web AI page.
#define TESSEL_VIEW_CONNECTION_MESSAGES(X)                                                         \
  /* The Overview page's subtitle. */                                                              \
  X(kOverviewSubtitle,                                                                             \
    "Let your AI work remotely on this computer to handle files and everyday tasks.")              \
  /* The Overview's status strip: the two items' labels and the values not shared with the menu. */ \
  X(kRuntimeLabel, "Runtime")                                                                      \
  X(kConnectionLabel, "Connection")                                                                \
  X(kStarting, "Starting\u2026")                                                                  \
  X(kConnecting, "Connecting\u2026")                                                              \
  X(kUnavailable, "Unavailable")                                                                   \
  X(kConnected, "Connected")                                                                       \
  X(kServiceStopped, "Service stopped")                                                            \
  /* The "Connect AI Assistants" card. */                                                          \
  X(kConnectAIAssistants, "Connect AI Assistants")                                                 \
  X(kPricingNote,                                                                                  \
    "Use your existing ChatGPT or Claude subscription. Tessel adds no per-token charges.")         \
  X(kCredentialsHint,                                                                              \
    "Use the Public MCP URL and Access Key below to connect ChatGPT or Claude through OAuth.")     \
  X(kAccessKeyPrivate,                                                                             \
    "The Access Key is private and excluded from ordinary status and diagnostics.")                \
  /* The credential rows: labels and their buttons' accessibility labels. */                       \
  X(kPublicMCPURL, "Public MCP URL")                                                               \
  X(kCopyPublicMCPURL, "Copy Public MCP URL")                                                      \
  X(kAccessKey, "Access Key")                                                                      \
  X(kShowAccessKey, "Show Access Key")                                                             \
  X(kHideAccessKey, "Hide Access Key")                                                             \
  X(kCopyAccessKey, "Copy Access Key")                                                             \
  X(kShow, "Show")                                                                                 \
  X(kHide, "Hide")                                                                                 \
  /* The connection guide links. */                                                                \
  X(kChatGPTConnectionGuide, "ChatGPT Connection Guide")                                           \
  X(kGeminiConnectionGuide, "Gemini Connection Guide")                                             \
  X(kClaudeConnectionGuide, "Claude Connection Guide")                                             \
  /* The card shown without a host configuration. */                                               \
  X(kHostConfiguration, "Host Configuration")                                                      \
  X(kRuntimeConnectionUnavailable, "The secure Runtime connection is unavailable.")               \
  /* The Web AI page: its subtitle and the connection-refresh guidance. */                         \
  X(kWebAISubtitle,                                                                                \
    "Use ChatGPT or Claude on the web or your phone to work remotely on this computer.")           \
  X(kRefreshConnectionGuidance,                                                                    \
    "If new features are missing in ChatGPT, refresh the Tessel connection and start a new "       \
    "conversation.")                                                                               \
  X(kViewSteps, "View Steps")                                                                      \
  X(kGotIt, "Got It")

// ---- The capability pages.
#define TESSEL_VIEW_CAPABILITY_MESSAGES(X)                                                         \
  /* Office & Data: header, section heading; the footer closing both capability pages. */          \
  X(kOfficeHeaderTitle, "From data insights to professional results")                              \
  X(kOfficeHeaderSubtitle,                                                                         \
    "Analyze data, typeset reports, and create documents. Five capabilities are built in.")        \
  X(kDocumentCreationAndEditing, "Document Creation & Editing")                                    \
  X(kCapabilityFooter,                                                                             \
    "Describe your task in a connected AI assistant to use these capabilities.")                   \
  /* The Automation page's subtitle and its workflow card. */                                      \
  X(kAutomationSubtitle,                                                                           \
    "From browser actions to file handling, let your AI assistant do repetitive "                  \
    "work on your Mac.")                                                                           \
  X(kExampleWorkflow, "Example workflow")                                                          \
  /* A capability card: its status badges and the heading above the example request. */            \
  X(kBuiltInBadge, "Built-in")                                                                     \
  X(kSupportedBadge, "Supported")                                                                  \
  X(kTryAsking, "Try asking")                                                                      \
  /* The Data Analysis card. */                                                                    \
  X(kDataAnalysis, "Data Analysis")                                                                \
  X(kDataAnalysisDescription,                                                                      \
    "Read large data files, filter and summarize records, and analyze related tables.")            \
  X(kDataAnalysisFormats, ".csv · .json · .parquet · .xlsx")                                       \
  X(kDataAnalysisExample, "Summarize monthly sales and compare performance across regions.")       \
  /* The Professional Typesetting card. */                                                         \
  X(kProfessionalTypesetting, "Professional Typesetting")                                          \
  X(kProfessionalTypesettingDescription,                                                           \
    "Unify layout and pagination to create clear, professional reports.")                          \
  X(kProfessionalTypesettingFormat, "Export .pdf")                                                 \
  X(kProfessionalTypesettingExample,                                                               \
    "Typeset this research report into a professional document to share.")                         \
  /* The Text Documents card. */                                                                   \
  X(kTextDocuments, "Text Documents")                                                              \
  X(kTextDocumentsDescription, "Create and edit documents with paragraphs, tables, and styles.")   \
  X(kTextDocumentsFormat, ".docx")                                                                 \
  X(kTextDocumentsExample, "Turn these meeting notes into a formal document.")                     \
  /* The Spreadsheets card. */                                                                     \
  X(kSpreadsheets, "Spreadsheets")                                                                 \
  X(kSpreadsheetsDescription, "Read and write worksheets, and edit formulas, cells, and styles.")  \
  X(kSpreadsheetsFormat, ".xlsx")                                                                  \
  X(kSpreadsheetsExample, "Create a budget spreadsheet with summary formulas.")                    \
  /* The Presentations card. */                                                                    \
  X(kPresentations, "Presentations")                                                               \
  X(kPresentationsDescription, "Create and edit slides with content, tables, and speaker notes.")  \
  X(kPresentationsFormat, ".pptx")                                                                 \
  X(kPresentationsExample, "Turn this project plan into a presentation.")                          \
  /* The Browser Actions card. */                                                                  \
  X(kBrowserActions, "Browser Actions")                                                            \
  X(kBrowserActionsDescription,                                                                    \
    "Read and interact with web pages, fill in forms, and extract information.")                   \
  X(kBrowserActionsFormats, "Page reading · Form filling · Information extraction")                \
  X(kBrowserActionsExample, "Read this website’s product list and organize it into a table.")      \
  X(kBrowserActionsPrerequisite,                                                                   \
    "Requires a supported browser. You sign in to websites yourself.")                             \
  /* The File Handling card. */                                                                    \
  X(kFileHandling, "File Handling")                                                                \
  X(kFileHandlingDescription,                                                                      \
    "Find, search, and organize files, and update text across multiple files.")                    \
  X(kFileHandlingFormats, "Content search · Text editing · Moving and renaming")                   \
  X(kFileHandlingExample,                                                                          \
    "Sort the text files in this folder by project and give them consistent names.")               \
  X(kFileHandlingPrerequisite, "File access permission may be needed for your task.")              \
  /* The Local Tasks card. */                                                                      \
  X(kLocalTasks, "Local Tasks")                                                                    \
  X(kLocalTasksDescription, "Run commands and scripts you authorize to handle repetitive work.")   \
  X(kLocalTasksFormats, "Script execution · Batch processing · Result checks")                     \
  X(kLocalTasksExample, "Run this project’s checks and summarize the failures.")                   \
  X(kLocalTasksPrerequisite, "Required tools and permissions depend on the task.")                 \
  /* The product-list sample beside the Browser Actions card's content. */                         \
  X(kProductList, "Product list")                                                                  \
  X(kProductName, "Product name")                                                                  \
  X(kPrice, "Price")                                                                               \
  X(kInformationOrganizationExample, "Information organization example")                           \
  /* The example workflow's four steps: title, then subtitle. */                                   \
  X(kReadWebPages, "Read Web Pages")                                                               \
  X(kReadWebPagesSubtitle, "Get the information you need")                                         \
  X(kOrganizeFiles, "Organize Files")                                                              \
  X(kOrganizeFilesSubtitle, "Clean up and categorize")                                             \
  X(kAnalyzeData, "Analyze Data")                                                                  \
  X(kAnalyzeDataSubtitle, "Extract key insights")                                                  \
  X(kCreateReports, "Create Reports")                                                              \
  X(kCreateReportsSubtitle, "Prepare a readable document")

// ---- The AI Agent page and the coding-agent card.
#define TESSEL_VIEW_AGENT_MESSAGES(X)                                                              \
  /* The connection card: its title, the explanation and the agents it names. */                   \
  X(kConnectYourAI, "Connect Your AI")                                                             \
  X(kAgentConnectionExplanation,                                                                   \
    "You don't need to install Codex or Claude Code on this computer to use your connected AI.")   \
  X(kCursor, "Cursor")                                                                             \
  X(kCodex, "Codex")                                                                               \
  X(kClaudeCode, "Claude Code")                                                                    \
  /* The credential rows: the secret's label, its buttons' accessibility labels, the note. */      \
  X(kBearerToken, "Bearer Token")                                                                  \
  X(kShowBearerToken, "Show Bearer Token")                                                         \
  X(kHideBearerToken, "Hide Bearer Token")                                                         \
  X(kCopyBearerToken, "Copy Bearer Token")                                                         \
  X(kBearerTokenIsAccessKey, "This Bearer Token is the same value as the Access Key on Overview.") \
  /* The instruction: heading, the visibility and copy buttons, the text itself and its note. */   \
  X(kPasteIntoYourAIAgent, "Paste this into your AI agent")                                        \
  X(kCopyFullInstruction, "Copy full instruction")                                                 \
  X(kAgentInstruction,                                                                             \
    "Add a remote MCP server named Tessel with server URL %1$@ and authenticate with "             \
    "`Authorization: Bearer %2$@`. Save the connection in a scope dedicated to remote tasks on "   \
    "the computer running Tessel. Leave this connection disabled for everyday work in your local " \
    "workspace.")                                                                                  \
  X(kAgentInstructionPrivacyNote,                                                                  \
    "This includes your connection secret. Paste it only into an AI agent you trust.")             \
  /* The next steps. */                                                                            \
  X(kNextSteps, "Next steps")                                                                      \
  X(kCopyInstructionStep, "Copy the configuration instruction above.")                             \
  X(kPasteInstructionStep, "Paste it into your AI agent to complete setup.")                       \
  /* The capability list: heading, then each row's title and description. */                       \
  X(kWhatYouCanDoAfterConnecting, "What you can do after connecting")                              \
  X(kFeatureDevelopment, "Feature Development")                                                    \
  X(kFeatureDevelopmentDescription, "Edit code, run tests, and perform relevant checks.")          \
  X(kCodeReview, "Code Review")                                                                    \
  X(kCodeReviewDescription, "Check code correctness, potential risks, and the scope of changes.")  \
  X(kTroubleshooting, "Troubleshooting")                                                           \
  X(kTroubleshootingDescription, "Use logs and execution results to investigate problems.")        \
  /* The coding-agent card: title, badge and the two texts above its settings. */                  \
  X(kCodingTaskDelegation, "Coding Task Delegation")                                               \
  X(kOptional, "Optional")                                                                         \
  X(kDelegationExplanation,                                                                        \
    "When you explicitly ask, let Codex or Claude on this computer handle a task and return the "  \
    "result to your connected AI.")                                                                \
  X(kDelegationIsOptional,                                                                         \
    "You can still develop through your connected AI without enabling delegation.")                \
  /* The card's settings: the group, the second switch, the picker and the note. */                \
  X(kAssistantSettings, "Assistant Settings")                                                      \
  X(kClaude, "Claude")                                                                             \
  X(kDefaultDelegatedAssistant, "Default Delegated Assistant")                                     \
  X(kCurrentPrivateProfile, "Current private profile")                                             \
  X(kPreparedWhenUsed,                                                                             \
    "Prepared when you explicitly use the assistant. Provider authentication and runtime "         \
    "requirements apply.")                                                                         \
  /* A switch row's status line, by the adapter's state. */                                        \
  X(kAdapterDisabled, "Disabled")                                                                  \
  X(kAdapterMissingRuntime, "Node.js and npm are required when installing the adapter.")           \
  X(kAdapterMissingAdapter, "Latest stable adapter will be installed when used.")                  \
  X(kAdapterCandidatePending, "Candidate installed — ACP verification pending.")                   \
  X(kAdapterInstalled, "Adapter detected — authentication is checked when used.")                  \
  X(kAdapterStatusUnknown, "Preparation status could not be checked.")

// ---- The Permissions page and the permission setup guide.
#define TESSEL_VIEW_PERMISSION_MESSAGES(X)                                                         \
  /* The permissions card: its title, introduction and the button that shows the guide again. */   \
  X(kMacOSPermissions, "macOS Permissions")                                                        \
  X(kPermissionsIntroduction,                                                                      \
    "Give Tessel the permissions it needs to view the screen, control apps, and access files "     \
    "when you ask it to.")                                                                         \
  X(kSetUpPermissions, "Set Up Permissions")                                                       \
  /* The notice while the background service's accessibility grant is being set up. */             \
  X(kAllowBackgroundControl, "Allow Tessel background control")                                    \
  X(kBackgroundControlDetail,                                                                      \
    "In System Settings, the background service may appear as TesselServiceLauncher. Enable it "   \
    "to control apps.")                                                                            \
  X(kFinishLater, "Finish Later")                                                                  \
  /* Each permission kind: its title, then what it is for. */                                      \
  X(kAccessibility, "Accessibility")                                                               \
  X(kAccessibilityDetail, "Keyboard, pointer, and accessibility-protected interface control.")     \
  X(kScreenRecording, "Screen Recording")                                                          \
  X(kScreenRecordingDetail, "Screenshots and reading visible screen content.")                     \
  X(kSystemEventsAutomation, "Automation \u00B7 System Events")                                    \
  X(kSystemEventsAutomationDetail, "System-level automation through Apple Events.")                \
  X(kFinderAutomation, "Automation \u00B7 Finder")                                                 \
  X(kFinderAutomationDetail, "Finder automation through Apple Events.")                            \
  /* A permission's status word ("Unavailable" is the connection list's). */                       \
  X(kGranted, "Granted")                                                                           \
  X(kIncomplete, "Incomplete")                                                                     \
  X(kNotGranted, "Not Granted")                                                                    \
  X(kNotDetermined, "Not Determined")                                                              \
  /* The tiles' and rows' buttons. */                                                              \
  X(kOpenSettings, "Open Settings")                                                                \
  X(kAllow, "Allow")                                                                               \
  X(kContinueSetup, "Continue Setup")                                                              \
  X(kCheckAgain, "Check Again")                                                                    \
  X(kDetails, "Details")                                                                           \
  /* The accessibility tile when setup is half done or the state cannot be read. */                \
  X(kFinishAccessibilitySetup, "Finish setup to enable app control.")                              \
  X(kKeepServiceRunningToCheck,                                                                    \
    "Keep Tessel Service running in Settings to check its permission.")                            \
  X(kUnableToCheck, "Unable to Check")                                                             \
  /* The Full Disk Access and App Automation tiles. */                                             \
  X(kFullDiskAccess, "Full Disk Access")                                                           \
  X(kFullDiskAccessDetail,                                                                         \
    "Recommended for broad file access without configuring folders one by one.")                   \
  X(kRecommended, "Recommended")                                                                   \
  X(kAppAutomation, "App Automation")                                                              \
  X(kAppAutomationDetail,                                                                          \
    "Control Finder, System Events, and other apps when a task requires it.")                      \
  /* The settings row below the automation details. */                                             \
  X(kApplicationManagement, "Application Management")                                              \
  X(kApplicationManagementDetail,                                                                  \
    "Allow Tessel to update or remove other apps when a task requires it.")                        \
  /* The file access checks: title, note, buttons. */                                              \
  X(kFileAccessChecks, "File Access Checks")                                                       \
  X(kFileAccessChecksNote, "Use these checks only when Tessel cannot reach a file or folder.")     \
  X(kCheckStandardFolders, "Check Standard Folders")                                               \
  X(kChooseFolder, "Choose Folder\u2026")                                                          \
  X(kFilesAndFoldersSettings, "Files & Folders Settings")                                          \
  /* A folder's state word. */                                                                     \
  X(kNotChecked, "Not Checked")                                                                    \
  X(kAccessible, "Accessible")                                                                     \
  X(kDenied, "Denied")                                                                             \
  X(kMissing, "Missing")                                                                           \
  /* The setup guide: its opening screen, the note of every step and its buttons. */               \
  X(kSetUpMacOSPermissions, "Set up macOS permissions")                                            \
  X(kGuideOpeningDetail,                                                                           \
    "Tessel will guide you through each permission. It will not request them until you start.")    \
  X(kFollowSystemInstructions,                                                                     \
    "Follow the system instructions, then return to Tessel and continue.")                         \
  X(kLater, "Later")                                                                               \
  X(kStartSetup, "Start Setup")                                                                    \
  X(kContinue, "Continue")

// ---- The Settings and About pages.
#define TESSEL_VIEW_SETTINGS_MESSAGES(X)                                                           \
  /* The Settings page's card and its service row. */                                              \
  X(kGeneralCard, "General")                                                                       \
  X(kTesselService, "Tessel Service")                                                              \
  X(kStartService, "Start")                                                                        \
  X(kStopService, "Stop")                                                                          \
  /* The background-running row. */                                                                \
  X(kAllowBackgroundRunning, "Allow background running")                                           \
  X(kBackgroundRunningFootnote,                                                                    \
    "Keep the managed Tessel Runtime available when the app window is closed.")                    \
  X(kOpenBackgroundItemsSettings, "Open Background Items Settings")                                \
  /* The launch-at-login row. */                                                                   \
  X(kLaunchAtLogin, "Launch at login")                                                             \
  X(kLaunchAtLoginFootnote,                                                                        \
    "Launch the lightweight Tessel menu-bar presence when you sign in. This is enabled for new "   \
    "installations.")                                                                              \
  /* The browser-automation row: its toggle, then the footnote with and without a browser. */      \
  X(kEnableBrowserAutomation, "Enable Browser Automation")                                         \
  X(kBrowserAutomationFootnote,                                                                    \
    "Uses an installed Chrome, Chromium, or Microsoft Edge. Website sign-ins are kept for later "  \
    "use, subject to expiry, separately from your everyday browser.")                              \
  X(kBrowserMissingFootnote,                                                                       \
    "Install Google Chrome, Chromium, or Microsoft Edge to use Browser Automation. Tessel does "   \
    "not download a browser.")                                                                     \
  /* The About card's row labels and values. */                                                    \
  X(kVersionLabel, "Version")                                                                      \
  X(kBuildLabel, "Build")                                                                          \
  X(kDocumentation, "Documentation")                                                               \
  X(kOpenWebsite, "Open Website")                                                                  \
  X(kPrivacyPolicy, "Privacy Policy")                                                              \
  X(kViewPrivacyPolicy, "View Privacy Policy")                                                     \
  X(kLicenses, "Licenses")                                                                         \
  X(kThirdPartyNotices, "Third-party notices are included with Tessel.")                           \
  /* The update card: its title, buttons and the stages of a running update. */                    \
  X(kUpdateTessel, "Update Tessel")                                                                \
  X(kStartUpdate, "Update")                                                                        \
  X(kCancelUpdate, "Cancel")                                                                       \
  X(kCheckingForUpdates, "Checking for updates\u2026")                                             \
  X(kVerifyingUpdate, "Verifying update\u2026")                                                    \
  X(kInstallingUpdate, "Installing update. Tessel will restart\u2026")

// A group takes effect only by being named here: a new one that is left out gets neither constants
// nor a place in viewMessages(). The order here is the order of that array. Each line but the last
// must end in a backslash, and notes inside a list must be written as block comments, because
// lines are joined before comments are removed and a line comment would swallow the entries after
// it.
#define TESSEL_VIEW_MESSAGES(X)                                                                    \
  TESSEL_VIEW_KIT_MESSAGES(X)                                                                      \
  TESSEL_VIEW_SHELL_MESSAGES(X)                                                                    \
  TESSEL_VIEW_CONNECTION_MESSAGES(X)                                                               \
  TESSEL_VIEW_CAPABILITY_MESSAGES(X)                                                               \
  TESSEL_VIEW_AGENT_MESSAGES(X)                                                                    \
  TESSEL_VIEW_PERMISSION_MESSAGES(X)                                                               \
  TESSEL_VIEW_SETTINGS_MESSAGES(X)

namespace tessel::views {

TESSEL_VIEW_MESSAGES(TESSEL_MESSAGE_CONSTANT)

// Every message above, for the translation check.
std::span<const std::string_view> viewMessages();

}  // namespace tessel::views
