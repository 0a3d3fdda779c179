#pragma once

// sipp playing the platform for the agent's end-to-end tests: where the scenarios
// are, how sipp is started, and what it traced.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace agent_test {

constexpr int kSippBindMs = 10000;
constexpr int kScenarioMs = 30000;

/// A scenario of tests/agent ("x.xml"), of another test area ("sipua/x.xml": the SIP
/// layer's scenarios of the platform's requests serve here as they are), or a file.
std::string scenarioPath(const std::string& name);

/// One sipp run: scenario at port, sending to remote when given (else it answers),
/// for calls calls, with its messages traced to traceFile; extra arguments follow
/// (-key name value ...).
std::vector<std::string> sippArgs(const std::string& scenario, int port, const std::string& remote,
                                  int calls, const std::string& traceFile,
                                  const std::vector<std::string>& extra = {});

/// sipp as the platform's address: scenario at port, answering up to calls calls,
/// traced to traceFile, extra arguments as for sippArgs. Returned once its port is
/// bound; null when it did not start or bind in kSippBindMs.
std::unique_ptr<testsupport::ChildProcess> startPlatform(
    const std::string& scenario, int port, const std::string& traceFile,
    const std::vector<std::string>& extra = {}, int calls = 1000);

/// One whole message of a sipp trace, with its time (seconds from the start of the
/// trace's first day).
using Traced = testsupport::TracedMessage;

/// The whole messages of traceFile that satisfy accept; waits up to timeoutMs for at
/// least count of them.
std::vector<Traced> tracedMessages(const std::string& traceFile,
                                   const std::function<bool(const std::string&)>& accept,
                                   size_t count, int timeoutMs = 5000);

/// The requests of method ("MESSAGE") that sipp received, traced to traceFile, whose
/// entry holds every one of parts: one per Call-ID, each from its request line on;
/// waits up to timeoutMs for count of them.
std::vector<std::string> receivedRequests(const std::string& traceFile, const std::string& method,
                                          const std::vector<std::string>& parts, size_t count,
                                          int timeoutMs = 5000);

bool contains(const std::string& text, const std::string& part);

}  // namespace agent_test
