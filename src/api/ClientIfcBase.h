// Base of the client API core: the static state and network-status texts
// and the callbacks the event queue delivers. Still missing: the core it
// owns, the "Internal Access" lock and the forwarding operations.
#pragma once

#include <list>
#include <string>

#include "MessageType.h"
#include "VPNState.h"
#include "VpnAgentTypes.h"
#include "WMHint.h"

class ConnectPromptInfo;
class VPNStats;

class ClientIfcBase {
public:
    ClientIfcBase() = default;
    ClientIfcBase(const ClientIfcBase&) = delete;
    ClientIfcBase& operator=(const ClientIfcBase&) = delete;
    virtual ~ClientIfcBase();

    // Callbacks, invoked by the event queue while it is drained, on the
    // draining thread and with the queue's lock held.
    virtual void StatsCB(VPNStats& stats) = 0;
    virtual void StateCB(VPNState state, VPNSubState subState, std::string stateText) = 0;
    virtual void BannerCB(const std::string& banner) = 0;
    // Default: logs that the application does not implement it.
    virtual void PreConnectReminderCB(const std::string& reminder);
    virtual void NoticeCB(const std::string& notice, MessageType type, bool sensitive) = 0;
    // Default: logs "Exiting application" and ends the process with the code.
    // Still missing: going through the core under the "Internal Access" lock.
    virtual void ExitNoticeCB(const std::string& notice, int code);
    virtual void ServiceReadyCB() = 0;
    // The prompt is owned by the queue and stays valid until the next
    // prompt is delivered or the delivered one is released.
    virtual void UserPromptCB(ConnectPromptInfo& prompt) = 0;
    // Default: logs that the application does not implement it.
    virtual void WMHintCB(WMHint hint, WMHintReason reason);
    // Default: logs that the application does not implement it.
    virtual void deliverWebLaunchHostCB(const std::string& host);
    virtual void CertBlockedCB(const std::string& host) = 0;
    virtual void CertWarningCB(const std::string& host, const std::list<std::string>& reasons,
                               bool importAllowed) = 0;
    // Called by the event queue on the posting thread, with the queue's lock
    // held, when the first event enters an empty queue: an override must only
    // record that events wait and drain them later with ProcessEvents on the
    // application's thread. Still missing: the default's hand-over to the
    // core, which drains at once on the calling thread; for now it does nothing.
    virtual void EventAvailable();

    // Whether a connect request is being processed. Still missing: the core
    // that knows; answers false until it exists.
    bool isConnectRequestActive();

    // Translated display text of a tunnel state; `detail` (for example the
    // gateway host) is shown in brackets for a connected state when not empty.
    static std::string getStateText(VPNState state, VPNSubState subState, NETENV_STATE environment,
                                    const std::string& detail);
    // Translated network-environment text, full or brief.
    static std::string getNetEnvText(NETENV_STATE environment, bool brief);
    // Translated network-access-control text.
    static std::string getNetCtrlText(NETCTRL_STATE control);
    // Brief environment text while access is available (2), else the control text.
    static std::string getNetworkStatusSimpleText(NETENV_STATE environment, NETCTRL_STATE control);
    // Translated "Remediation Required".
    static std::string getQuarantinedStatusText();
};
