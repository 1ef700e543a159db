/*
 * Runs one launchctl command line: checks the arguments, sends a JSON request to the daemon and
 * turns the answer into output text and an exit status. runLaunchctlProgram adds the process side
 * (recording, knobs, client, streams) around runLaunchctl, which reaches the daemon only through
 * the DaemonChannel it is given. dispatch chooses by verb and argument count, and onTarget serves
 * the verbs that take a service target. The channel's second argument says whether a daemon may be
 * started; when it is true, the channel must return an answer or throw.
 */
#include "standins/tessel-launchd/launchctl_command.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <iostream>
#include <thread>

#include "platform/home_folder.h"
#include "platform/service_management.h"
#include "standins/common/standin_state.h"
#include "standins/tessel-launchd/launchd_protocol.h"

namespace tessel::standins::launchd {
namespace {

// Lists the forms that dispatch accepts, so the two have to change together.
constexpr const char* kUsage =
    "usage: launchctl print gui/<uid>/<label>\n"
    "       launchctl kickstart [-k] gui/<uid>/<label>\n"
    "       launchctl bootout gui/<uid>/<label>\n"
    "       launchctl bootstrap gui/<uid> <plist>\n"
    "       launchctl list\n"
    "       launchctl approve|deny gui/<uid>/<label>\n"
    "       launchctl x-shutdown\n";

LaunchctlResult usage(const std::string& problem) {
  return LaunchctlResult{.exitStatus = kExitUsage,
                         .standardError = "launchctl: " + problem + "\n" + kUsage};
}

// Ten digits are enough for the largest 32-bit id, 4294967295; 9999999999 also has ten and is
// stopped by the range test. from_chars must consume the whole text, so "501x", "+501" and " 501"
// give nothing.
std::optional<uid_t> parseUid(std::string_view digits) {
  if (digits.empty() || digits.size() > 10) return std::nullopt;
  unsigned long value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value > static_cast<unsigned long>(static_cast<uid_t>(-1))) return std::nullopt;
  return static_cast<uid_t>(value);
}

LaunchctlResult otherUser(uid_t uid) {
  return LaunchctlResult{
      .exitStatus = kExitNotFound,
      .standardError = "Could not find domain for user gui: " + std::to_string(uid) + "\n"};
}

// A refusal's text on standard error with its exit status; an answer without one counts as a
// failure of the daemon.
LaunchctlResult fromAnswer(const base::Json& answer) {
  if (base::boolMember(answer, "ok").value_or(false)) return {};
  std::string error = base::stringMember(answer, "error").value_or("tessel-launchd failed.");
  int status = static_cast<int>(base::int64Member(answer, "exitStatus").value_or(kExitFailure));
  // A refusal that came with status 0 is given kExitFailure instead, because printTarget and
  // listJobs take 0 to mean success.
  return LaunchctlResult{.exitStatus = status == 0 ? kExitFailure : status,
                         .standardError = error + "\n"};
}

// A value on one print line: control characters and the Unicode line separators (NEL, U+2028,
// U+2029) written as escapes, so no text from a definition or a path starts a line of its own.
std::string lineValue(std::string_view text) {
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed the bytes from 0x80 up would be negative and pass for
    // control characters in the test below.
    auto byte = static_cast<unsigned char>(text[i]);
    std::string_view rest = text.substr(i);
    char escape[8];
    if (byte < 0x20 || byte == 0x7f) {
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      line += escape;
    } else if (rest.starts_with("\xc2\x85")) {
      line += "\\u0085";
      // Together with the loop's own step this passes both bytes of NEL; the three-byte separators
      // below need 2.
      i += 1;
    } else if (rest.starts_with("\xe2\x80\xa8") || rest.starts_with("\xe2\x80\xa9")) {
      line += rest[2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      line += text[i];
    }
  }
  return line;
}

// A signal takes precedence over a status, and a job with neither is shown as never exited.
std::string lastExitText(const base::Json& job) {
  if (auto signal = base::int64Member(job, "lastTerminatingSignal")) {
    return "\tlast terminating signal = " + std::to_string(*signal) + "\n";
  }
  if (auto status = base::int64Member(job, "lastExitStatus")) {
    return "\tlast exit code = " + std::to_string(*status) + "\n";
  }
  return "\tlast exit code = (never exited)\n";
}

LaunchctlResult printTarget(const ServiceTarget& target, const DaemonChannel& daemon) {
  base::Json answer = *daemon({{"verb", "print"}, {"label", target.label}}, true);
  LaunchctlResult result = fromAnswer(answer);
  if (result.exitStatus != 0) return result;
  auto job = base::objectMember(answer, "job");
  if (!job)
    return LaunchctlResult{.exitStatus = kExitFailure,
                           .standardError = "tessel-launchd sent no job.\n"};
  result.standardOutput = formatPrint(target, *job);
  return result;
}

LaunchctlResult listJobs(const DaemonChannel& daemon) {
  base::Json answer = *daemon({{"verb", "list"}}, true);
  LaunchctlResult result = fromAnswer(answer);
  if (result.exitStatus == 0) {
    result.standardOutput =
        formatList(base::arrayMember(answer, "jobs").value_or(base::Json::array()));
  }
  return result;
}

LaunchctlResult shutdown(const DaemonChannel& daemon) {
  // `false` keeps the channel from starting a daemon merely to stop it.
  auto answer = daemon({{"verb", "shutdown"}}, false);
  // No daemon: nothing runs, nothing to stop.
  if (!answer) return {};
  LaunchctlResult result = fromAnswer(*answer);
  // One pid per line, added even when the answer is a refusal; elements that are not integers are
  // skipped.
  for (const auto& pid : base::arrayMember(*answer, "pids").value_or(base::Json::array())) {
    if (pid.is_number_integer())
      result.standardOutput += std::to_string(pid.get<long long>()) + "\n";
  }
  return result;
}

// A verb whose one argument is a service target of this user.
LaunchctlResult onTarget(const std::string& verb, const std::string& text, bool kill, uid_t uid,
                         const DaemonChannel& daemon) {
  auto target = parseServiceTarget(text);
  if (!target) return usage("not a service target: \"" + text + "\"");
  // Another user's target is turned down here, before any request is sent.
  if (target->uid != uid) return otherUser(target->uid);
  if (verb == "print") return printTarget(*target, daemon);
  base::Json request = {{"verb", verb}, {"label", target->label}};
  if (verb == "kickstart") request["kill"] = kill;
  return fromAnswer(*daemon(request, true));
}

LaunchctlResult dispatch(const std::vector<std::string>& arguments, uid_t uid,
                         const DaemonChannel& daemon) {
  if (arguments.empty()) return usage("no subcommand");
  const std::string& verb = arguments[0];
  // Includes the verb. "kickstart -k" alone has a count of 2, so -k is taken for the target and
  // reported as not being one; with a count of 3, -k must come before the target.
  std::size_t count = arguments.size();
  if ((verb == "print" || verb == "bootout" || verb == "approve" || verb == "deny") && count == 2) {
    return onTarget(verb, arguments[1], false, uid, daemon);
  }
  if (verb == "kickstart" && count == 2) return onTarget(verb, arguments[1], false, uid, daemon);
  if (verb == "kickstart" && count == 3 && arguments[1] == "-k") {
    return onTarget(verb, arguments[2], true, uid, daemon);
  }
  if (verb == "bootstrap" && count == 3) {
    auto domain = parseDomainTarget(arguments[1]);
    if (!domain) return usage("not a domain target: \"" + arguments[1] + "\"");
    if (*domain != uid) return otherUser(*domain);
    return fromAnswer(*daemon({{"verb", "bootstrap"}, {"plist", arguments[2]}}, true));
  }
  if (verb == "list" && count == 1) return listJobs(daemon);
  if (verb == "x-shutdown" && count == 1) return shutdown(daemon);
  return usage("unrecognized arguments");
}

}  // namespace

// The label is everything after the second slash, further slashes included: gui/501/a/b gives uid
// 501 and label "a/b", while gui/501 and gui/501/ give nothing.
std::optional<ServiceTarget> parseServiceTarget(std::string_view text) {
  if (!text.starts_with("gui/")) return std::nullopt;
  text.remove_prefix(4);
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto uid = parseUid(text.substr(0, slash));
  std::string_view label = text.substr(slash + 1);
  if (!uid || label.empty()) return std::nullopt;
  return ServiceTarget{*uid, std::string(label)};
}

std::optional<uid_t> parseDomainTarget(std::string_view text) {
  if (!text.starts_with("gui/")) return std::nullopt;
  // Everything after the prefix must be digits, so gui/501/ is refused for its last slash.
  return parseUid(text.substr(4));
}

// Missing members get a neutral text, so a sparse job still prints. `pid` alone decides whether
// the job counts as active: without one the block says "active count = 0" and has no pid line,
// whatever `state` says.
std::string formatPrint(const ServiceTarget& target, const base::Json& job) {
  std::string text = "gui/" + std::to_string(target.uid) + "/" + target.label + " = {\n";
  auto pid = base::int64Member(job, "pid");
  text += "\tactive count = " + std::string(pid ? "1" : "0") + "\n";
  text += "\tpath = " + lineValue(base::stringMember(job, "path").value_or("")) + "\n";
  text += "\ttype = LaunchAgent\n";
  text += "\tstate = " + lineValue(base::stringMember(job, "state").value_or("not running")) + "\n";
  if (pid) text += "\tpid = " + std::to_string(*pid) + "\n";
  text += lastExitText(job);
  text += "\n\tprogram = " + lineValue(base::stringMember(job, "program").value_or("")) + "\n";
  if (auto bundle = base::stringMember(job, "bundle"))
    text += "\tbundle = " + lineValue(*bundle) + "\n";
  auto arguments = base::arrayMember(job, "arguments").value_or(base::Json::array());
  if (!arguments.empty()) {
    text += "\targuments = {\n";
    for (const auto& argument : arguments) {
      // Quoted, so an argument such as "pid = 7" never reads as the job's pid line.
      std::string value = argument.is_string() ? argument.get<std::string>() : argument.dump();
      text += "\t\t\"" + lineValue(value) + "\"\n";
    }
    text += "\t}\n";
  }
  text += "}\n";
  return text;
}

std::string formatList(const base::Json& jobs) {
  std::string text = "PID\tStatus\tLabel\n";
  for (const auto& job : jobs) {
    auto pid = base::int64Member(job, "pid");
    long long status = base::int64Member(job, "lastExitStatus").value_or(0);
    // A signal is shown as a negative number and replaces the status: a job ended by signal 9 and
    // not running gives "-", -9 and its label. One that has never ended shows 0.
    if (auto signal = base::int64Member(job, "lastTerminatingSignal")) status = -*signal;
    text += (pid ? std::to_string(*pid) : std::string("-")) + "\t" + std::to_string(status) + "\t" +
            base::stringMember(job, "label").value_or("") + "\n";
  }
  return text;
}

// Turns an exception from the channel or the JSON handling into kExitFailure with a message, so
// the caller gets a result in either case.
LaunchctlResult runLaunchctl(const std::vector<std::string>& arguments, uid_t uid,
                             const DaemonChannel& daemon) {
  try {
    return dispatch(arguments, uid, daemon);
  } catch (const std::exception& error) {
    return LaunchctlResult{.exitStatus = kExitFailure,
                           .standardError = std::string("launchctl: ") + error.what() + "\n"};
  }
}

int runLaunchctlProgram(const std::vector<std::string>& arguments,
                        const std::filesystem::path& daemonProgram) {
  // Comes before the knobs and the client, so a call that a knob answers is recorded too.
  recordCall("launchctl", arguments);
  LaunchctlResult result;
  // Knobs are looked up by verb, so a call without arguments has none.
  base::Json knob =
      arguments.empty()
          ? base::Json::object()
          : base::objectMember(knobsFor("launchctl"), arguments[0]).value_or(base::Json::object());
  if (knob.contains("delay") && knob.at("delay").is_number()) {
    std::this_thread::sleep_for(std::chrono::duration<double>(knob.at("delay").get<double>()));
  }
  // An exit knob replaces the whole command: no client is made and no request is sent. A delay
  // without an exit only postpones the real command.
  if (auto status = base::int64Member(knob, "exit")) {
    result.exitStatus = static_cast<int>(*status);
    result.standardOutput = base::stringMember(knob, "output").value_or("");
  } else {
    // runLaunchctl catches its own failures; this block covers finding the home folder and making
    // the client.
    try {
      platform::LaunchdClient client(platform::LaunchdClientOptions{
          .home = platform::homeFolder(), .daemonProgram = daemonProgram});
      // Holds the client by reference, so it must not outlive this block. With `start` true the
      // optional is always filled, which the unchecked dereferences in the verb functions need;
      // only the other branch can return nothing.
      DaemonChannel channel = [&client](const base::Json& request, bool start) {
        return start ? std::optional<base::Json>(client.send(request))
                     : client.sendIfRunning(request);
      };
      result = runLaunchctl(arguments, ::getuid(), channel);
    } catch (const std::exception& error) {
      result = LaunchctlResult{.exitStatus = kExitFailure,
                               .standardError = std::string("launchctl: ") + error.what() + "\n"};
    }
  }
  std::cout << result.standardOutput << std::flush;
  std::cerr << result.standardError << std::flush;
  return result.exitStatus;
}

}  // namespace tessel::standins::launchd
