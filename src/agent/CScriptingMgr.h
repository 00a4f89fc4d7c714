// Process-wide manager of the user scripts run when the tunnel comes up or
// goes down and when a remediable captive portal appears or goes away.
// Scripts live in the "script" folder of the VPN data folder and are chosen
// by name prefix, or by the names the gateway configured. Each launch runs
// on a CScriptThread of its own; the next event of the same category ends
// (terminates or abandons) the previous script of that category.
// Every input may be called from any thread; one lock serialises them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CInstanceSmartPtr.h"
#include "CManualLock.h"
#include "PreferenceTypes.h"
#include "VpnAgentTypes.h"
#include "VpnSessionTypes.h"

class CCEvent;
class CExecutionContext;
class CScriptThread;
class IPreferenceReader;

class CScriptingMgr {
public:
    enum ScriptEvent : uint32_t {
        SCRIPT_EVENT_NONE = 0,
        SCRIPT_EVENT_ON_CONNECT = 1,
        SCRIPT_EVENT_ON_DISCONNECT = 2,
        SCRIPT_EVENT_ON_ENTER_CP_REMEDIATION = 3,
        SCRIPT_EVENT_ON_EXIT_CP_REMEDIATION = 4,
    };

    // Readiness bits: the session's start-before-logon information arrived;
    // the preferences were (re)loaded.
    static constexpr uint32_t READY_SBL_INFO = 0x1;
    static constexpr uint32_t READY_PREFERENCES = 0x2;

    // Creates the singleton with one acquisition. SCRIPTINGMGR_ERROR_ALREADY_INITIALIZED
    // while one exists or is still acquired; the constructor's failure
    // (logged, nothing kept) otherwise.
    static unsigned long createSingletonInstance(CScriptingMgr*& instance, bool startBeforeLogon);
    // The singleton with one more acquisition, or null.
    static CScriptingMgr* acquireInstance();
    // Gives one acquisition of the singleton back (the last deletes it);
    // any other non-null object is deleted at once.
    static void releaseInstance(CScriptingMgr* instance);

    // Acquires execution context 0 and puts the queued event on its event
    // list; EXECUTIONCONTEXT_ERROR_NO_INSTANCE without that context, or the
    // event's construction failure. Call on the context's thread or before
    // it runs.
    CScriptingMgr(long& result, bool startBeforeLogon);
    // Scripts still running are abandoned, never terminated.
    virtual ~CScriptingMgr();

    CScriptingMgr(const CScriptingMgr&) = delete;
    CScriptingMgr& operator=(const CScriptingMgr&) = delete;

    // Inputs from the agent link's state processing.
    void TunnelStateChange(STATE previous, STATE current);
    void NetworkStateChange(NETENV_STATE environment, bool canRemediateCaptivePortal);
    // Stores the flag, marks the session information as received and
    // signals the queued event, which retries a pending launch.
    void SetInvokedBySBL(bool invokedBySBL);
    // The flag SetInvokedBySBL stored (false before).
    bool IsInvokedBySBL();
    // Marks the preferences as (re)loaded and signals the queued event.
    void PreferencesReloaded();
    void SetFullAgentConnection(bool fullConnection);
    void SetSCEPAutoEnrollment(bool autoEnrollment);
    // Script names configured by the gateway; empty for none.
    void SetOnConnectScriptName(const std::string& name);
    void SetOnDisconnectScriptName(const std::string& name);

    // The preference store to read "EnableScripting" and
    // "TerminateScriptOnNextEvent" from (not owned; null: none, so no
    // script is enabled). Must outlive its use by this object.
    void SetPreferenceReader(IPreferenceReader* reader);

    // The queued event's callback, on the thread of execution context 0.
    static void processQueuedEventCB(void* context, int id);

    // Whether scripts may run now: "EnableScripting" is "true", the agent
    // connection is full, not start-before-logon, no automatic enrolment.
    bool isEnabled(ScriptEvent event);
    // The VPN data folder + "script"; "" (logged) without a storage path.
    static std::string getScriptDir();
    // Finds the script of an event: the gateway-configured name for connect
    // and disconnect when one is set, else the first folder entry whose name
    // begins with the event's prefix. 0 with directory and name, or
    // SCRIPTINGMGR_ERROR_NO_SCRIPT_FOUND / _UNRECOGNIZED_SCRIPT_EVENT.
    unsigned long getScript(ScriptEvent event, std::string& directory, std::string& name);

    // True when the process is gone (id 0, reaped now, or not waitable);
    // false while it runs.
    static bool waitOnProcess(int processId);

private:
    struct ScriptCategoryState {
        ScriptEvent pendingEvent;
        CScriptThread* thread;
        uint32_t requiredReadiness;
    };

    void processQueuedEvent();
    unsigned long launchScript(ScriptCategoryState& category);
    void reapAbandonedProcesses();
    void signalQueuedEvent();
    // 0 with the value, or the failure (logged).
    unsigned long readPreference(PreferenceId id, std::string& value);
    static void releaseCategoryThread(ScriptCategoryState& category, std::vector<int>* abandoned);

    CCEvent* m_pQueuedEvent;
    ScriptCategoryState m_tunnelCategory;
    ScriptCategoryState m_captivePortalCategory;
    uint32_t m_readiness;
    bool m_bStartBeforeLogon;
    bool m_bFullAgentConnection;
    bool m_bSCEPAutoEnrollment;
    bool m_bInvokedBySBL;
    bool m_bInCaptivePortal;
    std::string m_gatewayConnectScript;
    std::string m_gatewayDisconnectScript;
    std::vector<int> m_abandonedProcesses;
    IPreferenceReader* m_pPreferenceReader;
    CInstanceSmartPtr<CExecutionContext> m_executionContext;
    CManualLock m_lock;

    static CScriptingMgr* sm_pInstance;
    static uint32_t sm_uiAcquisitionCount;
    static CManualLock sm_instanceLock;
};
