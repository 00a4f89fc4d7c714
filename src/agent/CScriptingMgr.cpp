/*
 * Keeps one reference-counted manager that turns tunnel and network state changes into script
 * launches. Each input takes m_lock, reaps abandoned children, records a pending event in one of
 * two categories and calls launchScript. launchScript checks readiness bits and the enable
 * preference, ends the category's previous thread, finds the script by gateway name or prefix, and
 * starts a new CScriptThread. A tunnel event arriving before the session information and
 * preferences stays pending. SetInvokedBySBL and PreferencesReloaded then set those bits and
 * signal the queued event, whose callback retries both categories. Abandoned process ids
 * accumulate in m_abandonedProcesses until waitpid reaps them.
 */
#include "CScriptingMgr.h"

#include <dirent.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>

#include "CAppLog.h"
#include "CCEvent.h"
#include "CExecutionContext.h"
#include "CScriptThread.h"
#include "CStoragePath.h"
#include "IPreferenceReader.h"
#include "PreferenceBase.h"
#include "ReturnCodes.h"
#include "SysUtils.h"

CScriptingMgr* CScriptingMgr::sm_pInstance = nullptr;
// Acquisitions of sm_pInstance; the instance is deleted when this drops to zero.
uint32_t CScriptingMgr::sm_uiAcquisitionCount = 0;
CManualLock CScriptingMgr::sm_instanceLock(500);

namespace {

// Name prefix of the scripts of an event, null for an unknown event.
const char* scriptPrefix(CScriptingMgr::ScriptEvent event)
{
    switch (event) {
    case CScriptingMgr::SCRIPT_EVENT_ON_CONNECT:
        return "OnConnect";
    case CScriptingMgr::SCRIPT_EVENT_ON_DISCONNECT:
        return "OnDisconnect";
    case CScriptingMgr::SCRIPT_EVENT_ON_ENTER_CP_REMEDIATION:
        return "OnEnterCPRemediation";
    case CScriptingMgr::SCRIPT_EVENT_ON_EXIT_CP_REMEDIATION:
        return "OnExitCPRemediation";
    default:
        return nullptr;
    }
}

// The gateway names a file of the script folder; a name that would lead
// out of it (a path, "." or "..") is not one.
bool isPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

unsigned long CScriptingMgr::createSingletonInstance(CScriptingMgr*& instance, bool startBeforeLogon)
{
    CManualLockGuard guard(sm_instanceLock);
    instance = nullptr;
    // Refused while an instance exists, so only one manager registers its queued event.
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
        return SCRIPTINGMGR_ERROR_ALREADY_INITIALIZED;
    }
    long result = 0;
    CScriptingMgr* created = new CScriptingMgr(result, startBeforeLogon);
    // The partly built object is deleted under the lock; its destructor copes with a null queued
    // event and empty categories.
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CScriptingMgr::CScriptingMgr", static_cast<unsigned int>(result));
        delete created;
        return static_cast<unsigned long>(result);
    }
    sm_pInstance = created;
    // The creator holds the first acquisition and must give it back through releaseInstance.
    sm_uiAcquisitionCount = 1;
    instance = created;
    return 0;
}

CScriptingMgr* CScriptingMgr::acquireInstance()
{
    CManualLockGuard guard(sm_instanceLock);
    // Counted only when an instance exists, so a null result needs no release.
    if (sm_pInstance != nullptr) {
        ++sm_uiAcquisitionCount;
    }
    return sm_pInstance;
}

void CScriptingMgr::releaseInstance(CScriptingMgr* instance)
{
    if (instance == nullptr) {
        return;
    }
    CScriptingMgr* toDelete = nullptr;
    {
        CManualLockGuard guard(sm_instanceLock);
        // An object that is not the current singleton is deleted without touching the count.
        if (instance != sm_pInstance) {
            toDelete = instance;
        } else if (sm_uiAcquisitionCount > 0 && --sm_uiAcquisitionCount == 0) {
            toDelete = sm_pInstance;
            sm_pInstance = nullptr;
        }
    }
    // Deleted outside the instance lock: the destructor joins script threads.
    delete toDelete;
}

// The tunnel category needs both readiness bits before it launches; the captive-portal category
// needs none and launches at once.
CScriptingMgr::CScriptingMgr(long& result, bool startBeforeLogon)
    : m_pQueuedEvent(nullptr),
      m_tunnelCategory{SCRIPT_EVENT_NONE, nullptr, READY_SBL_INFO | READY_PREFERENCES},
      m_captivePortalCategory{SCRIPT_EVENT_NONE, nullptr, 0},
      m_readiness(0),
      m_bStartBeforeLogon(startBeforeLogon),
      m_bFullAgentConnection(false),
      m_bSCEPAutoEnrollment(false),
      m_bInvokedBySBL(false),
      m_bInCaptivePortal(false),
      m_pPreferenceReader(nullptr),
      m_executionContext(CExecutionContext::acquireInstance(0)),
      m_lock(500)
{
    result = 0;
    // Without execution context 0 there is no event list, so the queued event stays null and
    // signalQueuedEvent does nothing.
    if (!m_executionContext) {
        result = EXECUTIONCONTEXT_ERROR_NO_INSTANCE;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CExecutionContext::acquireInstance", static_cast<unsigned int>(result));
        return;
    }
    // processQueuedEventCB is registered on context 0's event list as the handler, so retries run
    // through that context rather than inside the caller of SetInvokedBySBL or
    // PreferencesReloaded.
    m_pQueuedEvent = new CCEvent(result, &m_executionContext->getEventList(), CCEvent::EVENT_TYPE_ALWAYS_WAIT,
                                 &CScriptingMgr::processQueuedEventCB, nullptr, 0, -1, CCEvent::EVENT_HANDLE_READ,
                                 "ScriptingQueuedEvent");
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::CCEvent", static_cast<unsigned int>(result));
    }
}

CScriptingMgr::~CScriptingMgr()
{
    delete m_pQueuedEvent;
    m_pQueuedEvent = nullptr;
    // The threads' destructors release with final set: running scripts are
    // abandoned, and their process ids are not kept.
    releaseCategoryThread(m_tunnelCategory, nullptr);
    releaseCategoryThread(m_captivePortalCategory, nullptr);
}

void CScriptingMgr::releaseCategoryThread(ScriptCategoryState& category, std::vector<int>* abandoned)
{
    if (category.thread == nullptr) {
        return;
    }
    // With a list, the thread is released with final unset, so its own terminate choice applies
    // and an abandoned id is kept. With null, deletion alone releases with final set, abandoning
    // the script and dropping its id.
    if (abandoned != nullptr) {
        int abandonedProcess = 0;
        category.thread->Release(abandonedProcess, false);
        if (abandonedProcess != 0) {
            abandoned->push_back(abandonedProcess);
        }
    }
    delete category.thread;
    category.thread = nullptr;
}

void CScriptingMgr::TunnelStateChange(STATE previous, STATE current)
{
    CManualLockGuard guard(m_lock);
    // Finished abandoned children are reaped on every input, so they do not linger as zombies
    // until the manager ends.
    reapAbandonedProcesses();

    // launchScript clears the pending event on every path except missing readiness, so an event
    // left here was held back for readiness. It is overwritten below, cleared on authenticating,
    // or else stays pending.
    if (current != STATE_AUTHENTICATING && m_tunnelCategory.pendingEvent != SCRIPT_EVENT_NONE) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Ignoring queued scripting event (%d) which was never processed.",
                      static_cast<int>(m_tunnelCategory.pendingEvent));
    }

    // Connected after connecting, or straight from the undefined state, triggers OnConnect.
    if (current == STATE_CONNECTED && (previous == STATE_CONNECTING || previous == STATE_UNDEFINED)) {
        m_tunnelCategory.pendingEvent = SCRIPT_EVENT_ON_CONNECT;
        launchScript(m_tunnelCategory);
    } else if (current == STATE_DISCONNECTED && previous == STATE_DISCONNECTING) {
        m_tunnelCategory.pendingEvent = SCRIPT_EVENT_ON_DISCONNECT;
        launchScript(m_tunnelCategory);
    } else if (current == STATE_AUTHENTICATING) {
        m_tunnelCategory.pendingEvent = SCRIPT_EVENT_NONE;
    }
}

void CScriptingMgr::NetworkStateChange(NETENV_STATE environment, bool canRemediateCaptivePortal)
{
    static constexpr uint32_t kWebAuthenticationRequired = 8;

    CManualLockGuard guard(m_lock);
    reapAbandonedProcesses();

    ScriptCategoryState& category = m_captivePortalCategory;
    // Entry and exit are edge-triggered through m_bInCaptivePortal, so repeated reports of the
    // same state launch nothing.
    if (static_cast<uint32_t>(environment) == kWebAuthenticationRequired && canRemediateCaptivePortal) {
        if (!m_bInCaptivePortal) {
            m_bInCaptivePortal = true;
            if (category.pendingEvent != SCRIPT_EVENT_NONE) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                              "Ignoring queued scripting event %d for EnterCPRemediationScript.",
                              static_cast<int>(category.pendingEvent));
            }
            category.pendingEvent = SCRIPT_EVENT_ON_ENTER_CP_REMEDIATION;
            launchScript(category);
        }
    } else if (m_bInCaptivePortal) {
        m_bInCaptivePortal = false;
        if (category.pendingEvent != SCRIPT_EVENT_NONE) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Ignoring queued scripting event %d for ExitCPRemediationScript.",
                          static_cast<int>(category.pendingEvent));
        }
        category.pendingEvent = SCRIPT_EVENT_ON_EXIT_CP_REMEDIATION;
        launchScript(category);
    }
}

void CScriptingMgr::SetInvokedBySBL(bool invokedBySBL)
{
    CManualLockGuard guard(m_lock);
    m_bInvokedBySBL = invokedBySBL;
    // The bit is set even when readiness was already met; the signalled retry then does nothing
    // unless an event is pending.
    m_readiness |= READY_SBL_INFO;
    signalQueuedEvent();
}

bool CScriptingMgr::IsInvokedBySBL()
{
    CManualLockGuard guard(m_lock);
    return m_bInvokedBySBL;
}

void CScriptingMgr::PreferencesReloaded()
{
    CManualLockGuard guard(m_lock);
    m_readiness |= READY_PREFERENCES;
    signalQueuedEvent();
}

void CScriptingMgr::SetFullAgentConnection(bool fullConnection)
{
    CManualLockGuard guard(m_lock);
    m_bFullAgentConnection = fullConnection;
}

void CScriptingMgr::SetSCEPAutoEnrollment(bool autoEnrollment)
{
    CManualLockGuard guard(m_lock);
    m_bSCEPAutoEnrollment = autoEnrollment;
}

void CScriptingMgr::SetOnConnectScriptName(const std::string& name)
{
    CManualLockGuard guard(m_lock);
    m_gatewayConnectScript = name;
}

void CScriptingMgr::SetOnDisconnectScriptName(const std::string& name)
{
    CManualLockGuard guard(m_lock);
    m_gatewayDisconnectScript = name;
}

void CScriptingMgr::SetPreferenceReader(IPreferenceReader* reader)
{
    CManualLockGuard guard(m_lock);
    m_pPreferenceReader = reader;
}

void CScriptingMgr::signalQueuedEvent()
{
    if (m_pQueuedEvent == nullptr) {
        return;
    }
    unsigned long rc = m_pQueuedEvent->SetEvent(true);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCEvent::SetEvent", static_cast<unsigned int>(rc));
    }
}

void CScriptingMgr::processQueuedEventCB(void*, int)
{
    // The acquisition keeps the count above zero while processQueuedEvent runs, so the manager is
    // not deleted under it.
    CInstanceSmartPtr<CScriptingMgr> manager(acquireInstance());
    if (!manager) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CScriptingMgr::acquireInstance", SCRIPTINGMGR_ERROR_NO_INSTANCE);
        return;
    }
    manager->processQueuedEvent();
}

// Retries both categories; a category with nothing pending returns at once.
void CScriptingMgr::processQueuedEvent()
{
    CManualLockGuard guard(m_lock);
    launchScript(m_tunnelCategory);
    launchScript(m_captivePortalCategory);
}

void CScriptingMgr::reapAbandonedProcesses()
{
    // Rebuilt rather than erased in place: only ids still running survive the swap.
    std::vector<int> stillRunning;
    for (int pid : m_abandonedProcesses) {
        if (!waitOnProcess(pid)) {
            stillRunning.push_back(pid);
        }
    }
    m_abandonedProcesses.swap(stillRunning);
}

bool CScriptingMgr::waitOnProcess(int processId)
{
    // Id 0 is never passed on, since waitpid(0) would wait for any child of the process group.
    if (processId == 0) {
        return true;
    }
    int status = 0;
    pid_t got;
    do {
        // WNOHANG makes this a poll; it is repeated only when a signal interrupts it.
        got = waitpid(processId, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == processId) {
        return true;
    }
    // A failure such as ECHILD is logged and treated as gone, so the id is dropped rather than
    // polled forever.
    if (got < 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_WARNING, "waitpid", static_cast<unsigned int>(errno), "process %d",
                       processId);
        return true;
    }
    // waitpid returned 0: the child is still running.
    return false;
}

unsigned long CScriptingMgr::readPreference(PreferenceId id, std::string& value)
{
    value.clear();
    // A missing reader fails the read, so isEnabled returns false and no script runs.
    if (m_pPreferenceReader == nullptr) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    unsigned long rc = m_pPreferenceReader->getPreferenceValue(id, value);
    if (rc != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getPreference", static_cast<unsigned int>(rc),
                       "preference %u", static_cast<unsigned int>(id));
    }
    return rc;
}

// The event does not affect the result: all events share one set of conditions.
bool CScriptingMgr::isEnabled(ScriptEvent)
{
    CManualLockGuard guard(m_lock);
    std::string value;
    // Any read failure disables scripting; otherwise the text must equal
    // PreferenceBase::PreferenceEnabled exactly.
    if (readPreference(EnableScripting, value) != 0 || value != PreferenceBase::PreferenceEnabled) {
        return false;
    }
    return m_bFullAgentConnection && !m_bStartBeforeLogon && !m_bSCEPAutoEnrollment;
}

std::string CScriptingMgr::getScriptDir()
{
    CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
    if (!storagePath) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CStoragePath::acquireInstance", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    return storagePath->GetVpnGlobalDataPath() + "script";
}

unsigned long CScriptingMgr::getScript(ScriptEvent event, std::string& directory, std::string& name)
{
    CManualLockGuard guard(m_lock);
    name.clear();
    directory = getScriptDir();
    if (directory.empty()) {
        // Without the data folder there is no script folder: never look
        // for the script relative to the file-system root.
        return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
    }

    const std::string* gatewayName = nullptr;
    const char* eventName = nullptr;
    // Gateway names apply only to connect and disconnect, and only when set; an empty name falls
    // back to the prefix search.
    if (event == SCRIPT_EVENT_ON_CONNECT && !m_gatewayConnectScript.empty()) {
        gatewayName = &m_gatewayConnectScript;
        eventName = "OnConnect";
    } else if (event == SCRIPT_EVENT_ON_DISCONNECT && !m_gatewayDisconnectScript.empty()) {
        gatewayName = &m_gatewayDisconnectScript;
        eventName = "OnDisconnect";
    }
    if (gatewayName != nullptr) {
        std::string path = directory + "/" + *gatewayName;
        // Example: "../x" or "a/b" is refused, while "run.sh" is checked for existence.
        if (!isPlainFileName(*gatewayName)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING,
                          "Refusing headend configured %s script %s: not a file of the script folder", eventName,
                          path.c_str());
            return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
        }
        if (!fileExists(path)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Unable to find headend configured %s script %s", eventName,
                          path.c_str());
            return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
        }
        name = *gatewayName;
        return 0;
    }

    const char* prefix = scriptPrefix(event);
    if (prefix == nullptr) {
        return SCRIPTINGMGR_ERROR_UNRECOGNIZED_SCRIPT_EVENT;
    }
    // A folder that is absent or cannot be opened means no script.
    DIR* folder = opendir(directory.c_str());
    if (folder == nullptr) {
        return SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
    }
    const std::string prefixText(prefix);
    unsigned long result = SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND;
    while (struct dirent* entry = readdir(folder)) {
        // Matches names that begin with the prefix, case-sensitively: OnConnect matches
        // OnConnect.sh but not onconnect.sh. readdir's order is unspecified, so with several
        // matches any one may be chosen.
        if (std::string(entry->d_name).compare(0, prefixText.size(), prefixText) == 0) {
            name = entry->d_name;
            result = 0;
            break;
        }
    }
    closedir(folder);
    return result;
}

unsigned long CScriptingMgr::launchScript(ScriptCategoryState& category)
{
    // A retry for a category that already launched returns here.
    if (category.pendingEvent == SCRIPT_EVENT_NONE) {
        return 0;
    }
    if (category.requiredReadiness != 0 && (m_readiness & category.requiredReadiness) != category.requiredReadiness) {
        // Kept pending: the queued event retries once the data has arrived.
        return SCRIPTINGMGR_ERROR_INSUFFICIENT_SCRIPT_DATA;
    }

    unsigned long result = 0;
    std::string directory;
    std::string name;
    std::string terminateValue;
    // When scripting is disabled, the previous thread keeps running and the event is still
    // consumed below.
    if (!isEnabled(category.pendingEvent)) {
        result = SCRIPTINGMGR_ERROR_SCRIPT_IS_NOT_ENABLED;
    } else {
        // The previous script of the category is ended first: it is terminated or its id is added
        // for later reaping. This can block up to the termination grace time while m_lock is held.
        releaseCategoryThread(category, &m_abandonedProcesses);
        result = getScript(category.pendingEvent, directory, name);
        if (result == 0) {
            // Read on each launch, so a changed setting applies from the next script on.
            result = readPreference(TerminateScriptOnNextEvent, terminateValue);
        }
        if (result == 0) {
            long threadResult = 0;
            // Only the exact text "true" enables termination on the next event.
            category.thread = new CScriptThread(threadResult, directory, name, terminateValue == "true");
            if (threadResult != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CScriptThread::CScriptThread",
                           static_cast<unsigned int>(threadResult));
                result = static_cast<unsigned long>(threadResult);
                // Deletion releases with final set; a thread that never ran joins with
                // THREAD_ERROR_INVALID_STATE, which Release accepts.
                releaseCategoryThread(category, nullptr);
            } else {
                result = category.thread->Start();
                if (result != 0) {
                    VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CThread::Start", static_cast<unsigned int>(result));
                    releaseCategoryThread(category, nullptr);
                }
            }
        }
    }

    if (category.pendingEvent == SCRIPT_EVENT_ON_DISCONNECT) {
        // The next connect script waits for the next connection's session
        // information and preferences.
        m_readiness &= ~category.requiredReadiness;
        m_gatewayConnectScript.clear();
        m_gatewayDisconnectScript.clear();
    }
    // Cleared on every path past the readiness check, so a disabled or failed event is not
    // retried.
    category.pendingEvent = SCRIPT_EVENT_NONE;
    return result;
}
