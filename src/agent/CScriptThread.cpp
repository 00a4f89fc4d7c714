/*
 * Launches one script as a child process from a worker thread and blocks until it exits or a
 * private stop event is set. Run builds the path directory/name and launches it with the folder as
 * working directory. It then waits on the process id, using the stop event as the interrupt. When
 * interrupted, Run either terminates the child or records its id in m_abandonedProcess. Release,
 * on the controlling thread, sets the event, joins the thread, then hands back and clears that id,
 * so the id is read only after Run has finished.
 */
#include "CScriptThread.h"

#include <vector>

#include "CAppLog.h"
#include "CCEvent.h"
#include "CLoggingMessages.h"
#include "CProcessApi.h"
#include "ReturnCodes.h"

namespace {
// The all-ones limit is handed to both WaitForProcess and WaitForCompletion, so only the stop
// event or the child's exit ends those waits.
constexpr unsigned int kNoTimeLimit = 0xFFFFFFFF;
}

CScriptThread::CScriptThread(long& result, const std::string& directory, const std::string& name,
                             bool terminateOnNextEvent)
    : CThread(0),
      m_scriptDir(directory),
      m_scriptName(name),
      m_bTerminateOnNextEvent(terminateOnNextEvent),
      m_pStopEvent(nullptr),
      m_abandonedProcess(0)
{
    // Stand-alone and watching no descriptor: only Release signals it.
    m_pStopEvent = new CCEvent(result, -1, CCEvent::EVENT_HANDLE_READ, nullptr);
}

CScriptThread::~CScriptThread()
{
    // Release with final set clears the terminate flag first, so a script still running at
    // destruction is left running; the id handed back here is dropped.
    int abandoned = 0;
    Release(abandoned, true);
    // Deleted only after Release has joined the thread, because Run waits on this event until it
    // returns.
    delete m_pStopEvent;
    m_pStopEvent = nullptr;
}

long CScriptThread::Run()
{
    // Example: directory /opt/x/script and name OnConnect.sh give /opt/x/script/OnConnect.sh,
    // which is both the program and its only argument.
    std::string fullPath = m_scriptDir + "/" + m_scriptName;
    CAppLog::LogMessage(MID_QVNAPI_SCRIPT_LAUNCH, fullPath.c_str());

    CProcessApi processApi;
    CProcessApi::ProcessAttributes attributes;
    // Points into the member string, which stays unchanged for the object's life, so the pointer
    // stays valid through Launch.
    attributes.workingDir = m_scriptDir.c_str();
    std::vector<const char*> arguments{fullPath.c_str()};
    unsigned long rc = processApi.Launch(attributes, arguments);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CProcessApi::Launch", rc);
        return static_cast<long>(rc);
    }

    unsigned int exitCode = 0;
    rc = processApi.WaitForProcess(attributes.processId, exitCode, m_pStopEvent, false, kNoTimeLimit);
    if (rc == 0) {
        CAppLog::LogMessage(MID_QVNAPI_SCRIPT_EXIT, fullPath.c_str(), static_cast<int>(exitCode));
        return 0;
    }
    // The child may still be running here, so it is either ended or its id kept for the caller to
    // reap.
    if (rc == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        // Read only after the interrupt; Release with final clears the flag before setting the
        // event, so a final release always takes the abandon branch.
        if (m_bTerminateOnNextEvent) {
            CAppLog::LogMessage(MID_QVNAPI_SCRIPT_TERMINATE, fullPath.c_str());
            // SIGTERM, then SIGKILL once the grace time has passed: a script
            // that ignores the signal cannot hold this thread for good.
            unsigned long termRc = processApi.Terminate(attributes.processId);
            if (termRc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CProcessApi::Terminate", termRc);
            }
        } else {
            CAppLog::LogMessage(MID_QVNAPI_SCRIPT_ABANDON, fullPath.c_str());
            // Written only here, on the script's thread; Release reads it after the join.
            m_abandonedProcess = attributes.processId;
        }
        return static_cast<long>(SCRIPTTHREAD_ERROR_INTERRUPT_EVENT_SET);
    }
    VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CProcessApi::WaitForProcess", rc);
    return static_cast<long>(rc);
}

unsigned long CScriptThread::Release(int& abandonedProcess, bool final)
{
    // Cleared first so a failed join hands back 0.
    abandonedProcess = 0;
    if (final) {
        // Cleared before the event is set, so Run, which reads the flag only after being
        // interrupted, sees false and abandons.
        m_bTerminateOnNextEvent = false;
    }
    if (m_pStopEvent != nullptr) {
        m_pStopEvent->SetEvent(true);
    }
    unsigned int exitValue = 0;
    unsigned long rc = WaitForCompletion(exitValue, kNoTimeLimit);
    // THREAD_ERROR_INVALID_STATE counts as success, so deleting a thread whose Start failed still
    // reaches the hand-over below.
    if (rc != 0 && rc != THREAD_ERROR_INVALID_STATE) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CThread::WaitForCompletion", rc);
        return rc;
    }
    // Handed over once and cleared, so a later Release, such as the destructor's after
    // launchScript's, returns 0 and never reports the same id twice.
    abandonedProcess = m_abandonedProcess;
    m_abandonedProcess = 0;
    return 0;
}
