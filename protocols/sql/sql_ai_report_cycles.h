#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// The report cycles running in the background, over the whole process. A
// cycle runs on a thread of its own that outlives its runner: a protocol
// stopped or removed while its cycle waits on a server, an SMTP server or a
// language model tells the cycle to stop and waits for none of them. So
// that such cycles cannot pile up, a protocol runs one cycle at a time (a
// protocol removed and added again too) and the process at most kMostRunning.
// At the process's end the cycles still running are waited for kEndWait at
// most, then left to the process's exit.
namespace SqlAiReportCycles {

inline constexpr int kMostRunning = 16;
inline constexpr std::chrono::milliseconds kEndWait{2000};

// Runs cycle on a cycle thread for the protocol named protocol, on the
// database connection named connection, unless a cycle still running has
// either (a protocol renamed, or made anew where a removed one was) or
// kMostRunning are running: then false, with the reason in refusal, and
// cycle is not run.
bool Start(const QString& protocol, const QString& connection, std::function<void()> cycle, QString& refusal);

}  // namespace SqlAiReportCycles
