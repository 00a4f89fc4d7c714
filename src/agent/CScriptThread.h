// Runs one user script as a child process and waits for it on a thread of
// its own. Release stops the wait: a script still running is then either
// terminated or abandoned (left running, its process id handed back).
// One controlling thread creates, releases and deletes the object.
#pragma once

#include <atomic>
#include <string>

#include "CThread.h"

class CCEvent;

class CScriptThread : public CThread {
public:
    // result: 0, or the stop event's construction failure.
    CScriptThread(long& result, const std::string& directory, const std::string& name, bool terminateOnNextEvent);
    // Release(final) first: a script still running is abandoned.
    ~CScriptThread() override;

    CScriptThread(const CScriptThread&) = delete;
    CScriptThread& operator=(const CScriptThread&) = delete;

    // The thread: launches directory/name in directory and waits for it
    // without a time limit until it exits or the stop event is set.
    // 0 after the script exited; SCRIPTTHREAD_ERROR_INTERRUPT_EVENT_SET when
    // stopped; the launch or wait failure otherwise.
    long Run() override;

    // Sets the stop event and joins the thread. final: abandon, never
    // terminate. abandonedProcess: the script's process id when it was left
    // running, else 0. 0, or the join failure (a thread that does not run
    // is no failure). The wait is bounded by the termination's grace time
    // (CProcessApi::TERMINATE_GRACE_MS) plus one poll of the process wait.
    unsigned long Release(int& abandonedProcess, bool final);

    const std::string& getScriptDir() const { return m_scriptDir; }
    const std::string& getScriptName() const { return m_scriptName; }

private:
    std::string m_scriptDir;
    std::string m_scriptName;
    std::atomic<bool> m_bTerminateOnNextEvent;  // cleared by Release, read by Run
    CCEvent* m_pStopEvent;
    int m_abandonedProcess;
};
