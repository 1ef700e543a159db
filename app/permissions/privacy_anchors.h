#pragma once

namespace tessel::app {

// The anchors of System Settings' privacy section that the app opens.
inline constexpr const char* privacyAccessibilityAnchor = "Privacy_Accessibility";
inline constexpr const char* privacyScreenCaptureAnchor = "Privacy_ScreenCapture";
inline constexpr const char* privacyAutomationAnchor = "Privacy_Automation";
// App Management.
inline constexpr const char* privacyAppBundlesAnchor = "Privacy_AppBundles";
// Files and Folders.
inline constexpr const char* privacyFilesAndFoldersAnchor = "Privacy_FilesAndFolders";
// Full Disk Access.
inline constexpr const char* privacyAllFilesAnchor = "Privacy_AllFiles";

// The applications whose Apple-event automation the app asks for, by bundle identifier.
inline constexpr const char* systemEventsBundleIdentifier = "com.apple.systemevents";
inline constexpr const char* finderBundleIdentifier = "com.apple.finder";

}  // namespace tessel::app
