// The public API class an application derives from. Every operation takes
// the outer "App API Access" lock shared (ProcessEvents: priority shared) on
// the application's threads, so that the API's event-notification thread can
// take it exclusively to rebuild the core while no application call is
// inside; calls on the API's own threads skip it. When the lock cannot be
// taken the operation is logged and returns its refusal value (false, empty,
// null, 0; getLastVpnError: 1) without calling anything.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "ClientIfcBase.h"
#include "ClientType.h"

class CEventNotificationTlv;
class ClientIfcData;
class PreferenceInfo;

class ClientIfc : public ClientIfcBase {
public:
    // Detaches when still attached, stops the event-notification thread and
    // dismantles the core.
    ~ClientIfc() override;

    // True when attached (also when it already was). Starts the
    // event-notification thread on the first attach of a non-management client.
    bool attach(ClientType clientType, bool fullCapabilities, bool suppressAutoConnect);
    // Detaches when attached; otherwise nothing.
    void detach();

    bool hasFullCapabilities();
    bool isConnected(bool anyTunnel);
    bool isVPNServiceAvailable();
    bool isOperatingMode(OperatingMode mode);
    std::list<std::string> getHostNames();
    std::string getDefaultHostName();
    bool connect(std::string host);
    bool connect(std::string host, unsigned int reason);
    // See ClientIfcBase::connectForGroupList.
    bool connectForGroupList(std::string host);
    GroupListEnd getGroupListRequestEnd();
    bool setNewTunnelGroup(const std::string& group);
    void disconnect();
    void disconnect(VPNDisconnectReason reason);
    void cancel();
    void getStats();
    void resetStats();
    void startStats();
    void stopStats();
    void exportStats(const std::string& path);
    void getState();
    void UserSubmit();
    // Delivers the queued callbacks on the calling thread.
    void ProcessEvents();
    void setBannerResponse(bool accepted);
    void setPreConnectReminderResponse();
    void setCertBlockedResponse(bool connect);
    void setCertWarningResponse(bool connect, bool importCert);
    // A new copy of the core's preferences (null when refused); changing it
    // changes nothing until savePreferences.
    std::shared_ptr<PreferenceInfo> getPreferences();
    unsigned int getPreferencesCount();
    // Copies the given preferences into the core (unless they are the core's
    // own) and saves them; false for null.
    bool savePreferences(const std::shared_ptr<PreferenceInfo>& preferences);
    void setLastVpnError(VPNError error);
    VPNError getLastVpnError();
    bool isAvailable();
    std::string getConnectHost();
    bool isConnectRequestActive();

    // Called by the core on its own threads; takes no lock and queues the
    // notification for the event-notification thread.
    void EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>& notification) override;

protected:
    // Builds the whole API core (ClientIfcBase) and the facade's data.
    ClientIfc();
    // The outer lock, for tests of the lock order.
    std::shared_ptr<CSharedAccessLock> getAppApiAccessLock() const;

private:
    ClientIfcData* m_clientIfcData;
};
