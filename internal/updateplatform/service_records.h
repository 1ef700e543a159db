#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessel::updateplatform {

// update-services.json, written by the app as it freezes its services for an update.
struct ServiceFreezeRecord {
  std::int64_t schemaVersion = 0;
  std::string productNamespace;
  std::string sourceCommit;
  bool updateLocked = false;
  std::int64_t oldCorePID = 0;
  std::int64_t oldTunnelPID = 0;
  bool coreEnabled = false;
  bool tunnelEnabled = false;

  bool operator==(const ServiceFreezeRecord&) const = default;
};

// update-handoff.json, written by the app that started after the swap (or the rollback).
struct MacOSHandoff {
  std::int64_t schemaVersion = 0;
  std::string transactionID;
  // The writing app's own product version.
  std::string targetVersion;
  // "enabled", "requires_approval" or another word.
  std::string coreRegistration;
  std::string tunnelRegistration;
  std::string productNamespace;
  // The writing app's own build commit.
  std::string sourceCommit;
  std::int64_t corePID = 0;
  std::int64_t tunnelPID = 0;

  bool operator==(const MacOSHandoff&) const = default;
};

// The registration word of an agent that runs.
inline constexpr std::string_view kRegistrationEnabled = "enabled";
// The registration word of an agent awaiting the user's approval.
inline constexpr std::string_view kRegistrationRequiresApproval = "requires_approval";

// The record in `text`, a JSON object whose known members have their types (missing ones read
// as zero values, unknown ones are ignored). Throws base::Error otherwise.
ServiceFreezeRecord decodeServiceFreezeRecord(std::string_view text);

// The hand-off in `text`, decoded as decodeServiceFreezeRecord decodes.
MacOSHandoff decodeMacOSHandoff(std::string_view text);

}  // namespace tessel::updateplatform
