/*
 * Exposes the application-facing ClientIfc calls, forwarding each to ClientIfcBase or to the owned
 * ClientIfcData while holding the application API access lock that ClientIfcData supplies. Most
 * calls take that lock SHARED. ProcessEvents takes PRIORITY_SHARED, so it is granted at once while
 * others hold the lock shared. Calls made on the API's own threads skip the lock. When the lock is
 * refused, the call logs it and returns a fixed fallback (false, an empty value, zero or nothing)
 * without reaching the base class.
 */
#include "ClientIfc.h"

#include <pthread.h>

#include "ApiThread.h"
#include "CAppLog.h"
#include "CAutoReleaseSharedAccessLock.h"
#include "CLoggingMessages.h"
#include "ClientIfcData.h"
#include "PreferenceInfo.h"
#include "ReleaseVersion.h"

namespace {

const CUST_LOG_COMPONENT kSharedAccessLockComponent = 17;  // shared_access_lock

// Takes the outer lock for one call on an application thread; on the API's
// own threads it is skipped. False (logged) when the lock was refused.
bool lockOuter(CAutoReleaseSharedAccessLock& guard, CSharedAccessLock::LockRequestType type, const char* function)
{
    // The bypass is logged only when verbose level 3 is on for the lock component, and the guard
    // is left untouched on this path.
    if (ApiThread::IsApiThread()) {
        const std::string component = CAppLog::IsLogVerboseMessage(kSharedAccessLockComponent, 3);
        if (!component.empty()) {
            CAppLog::LogVerboseMessage(function, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, component, 3,
                                       "API Thread bypassing transmigration autolock");
        }
        return true;
    }
    // On a nonzero code the caller returns its fallback right away.
    long rc = guard.Lock(type);
    if (rc != 0) {
        CAppLog::LogReturnCode(function, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR,
                               "CAutoReleaseSharedAccessLock::Lock", static_cast<unsigned int>(rc), nullptr, nullptr);
        return false;
    }
    return true;
}

}  // namespace

// One locked call: the body runs with the outer lock held, or the refusal
// value is returned.
#define OUTER_LOCKED(type, refusal)                                        \
    CAutoReleaseSharedAccessLock outerGuard_(m_clientIfcData->getAppApiAccessLock()); \
    if (!lockOuter(outerGuard_, (type), __FUNCTION__))                     \
    return refusal

// The guard lives in the calling function's scope, so the lock stays held until that function
// returns and covers the forwarded call.
#define SHARED_LOCKED(refusal) OUTER_LOCKED(CSharedAccessLock::SHARED, refusal)

// ClientIfcData receives this object and is owned by it until the destructor deletes it.
ClientIfc::ClientIfc() : ClientIfcBase(), m_clientIfcData(nullptr)
{
    m_clientIfcData = new ClientIfcData(this);
}

ClientIfc::~ClientIfc()
{
    // The attached state is read before detach runs, so the extra base detach below runs only when
    // this object never finished attaching.
    const bool wasAttached = m_clientIfcData->isAttached();
    detach();
    if (!wasAttached) {
        // An attach that failed half-way may have left the agent link
        // running; stop it while this object's callbacks are still in place.
        ClientIfcBase::detach();
    }
    // The pointer is nulled after deletion; detach and the notification callback both check it and
    // then do nothing.
    delete m_clientIfcData;
    m_clientIfcData = nullptr;
    CAppLog::LogMessage(MID_QVNAPI_I_STOPPED_API, "zevoze", VLM_RELEASE_VERSION, "release");
}

std::shared_ptr<CSharedAccessLock> ClientIfc::getAppApiAccessLock() const
{
    return m_clientIfcData->getAppApiAccessLock();
}

// Logs the application thread ID at verbose level 3 before attaching; pthread_self is cast to int
// for the message.
bool ClientIfc::attach(ClientType clientType, bool fullCapabilities, bool suppressAutoConnect)
{
    SHARED_LOCKED(false);
    const std::string component = CAppLog::IsLogVerboseMessage(kVpnApiComponent, 3);
    if (!component.empty()) {
        CAppLog::LogVerboseMessage(__FUNCTION__, __FILE__, __LINE__, Logging::IMPORTANCE_INFO, component, 3,
                                   "ClientIfc (application) thread ID '%d'",
                                   static_cast<int>(pthread_self()));
    }
    return m_clientIfcData->attach(clientType, fullCapabilities, suppressAutoConnect);
}

void ClientIfc::detach()
{
    // Checked before locking because the locking macro reaches the access lock through
    // m_clientIfcData.
    if (m_clientIfcData == nullptr) {
        return;
    }
    SHARED_LOCKED();
    m_clientIfcData->detach();
}

bool ClientIfc::hasFullCapabilities()
{
    SHARED_LOCKED(false);
    return ClientIfcBase::hasFullCapabilities();
}

bool ClientIfc::isConnected(bool anyTunnel)
{
    SHARED_LOCKED(false);
    return ClientIfcBase::isConnected(anyTunnel);
}

bool ClientIfc::isVPNServiceAvailable()
{
    SHARED_LOCKED(false);
    // isVPNServiceAvailable forwards to the base class's isVPNServiceReady.
    return ClientIfcBase::isVPNServiceReady();
}

bool ClientIfc::isOperatingMode(OperatingMode mode)
{
    SHARED_LOCKED(false);
    return ClientIfcBase::isOperatingMode(mode);
}

std::list<std::string> ClientIfc::getHostNames()
{
    SHARED_LOCKED(std::list<std::string>());
    return ClientIfcBase::getHostNames();
}

std::string ClientIfc::getDefaultHostName()
{
    SHARED_LOCKED(std::string());
    return ClientIfcBase::getDefaultHostName();
}

bool ClientIfc::connect(std::string host)
{
    SHARED_LOCKED(false);
    return ClientIfcBase::connect(host);
}

bool ClientIfc::connect(std::string host, unsigned int reason)
{
    SHARED_LOCKED(false);
    return ClientIfcBase::connect(host, reason);
}

bool ClientIfc::connectForGroupList(std::string host)
{
    SHARED_LOCKED(false);
    return ClientIfcBase::connectForGroupList(host);
}

ClientIfcBase::GroupListEnd ClientIfc::getGroupListRequestEnd()
{
    // A refused lock yields GroupListEnd::None.
    SHARED_LOCKED(GroupListEnd::None);
    return ClientIfcBase::getGroupListRequestEnd();
}

bool ClientIfc::setNewTunnelGroup(const std::string& group)
{
    SHARED_LOCKED(false);
    return ClientIfcBase::setNewTunnelGroup(group);
}

void ClientIfc::disconnect()
{
    SHARED_LOCKED();
    ClientIfcBase::disconnect();
}

void ClientIfc::disconnect(VPNDisconnectReason reason)
{
    SHARED_LOCKED();
    ClientIfcBase::disconnect(reason);
}

void ClientIfc::cancel()
{
    SHARED_LOCKED();
    ClientIfcBase::cancel();
}

void ClientIfc::getStats()
{
    SHARED_LOCKED();
    ClientIfcBase::getStats();
}

void ClientIfc::resetStats()
{
    SHARED_LOCKED();
    ClientIfcBase::resetStats();
}

void ClientIfc::startStats()
{
    SHARED_LOCKED();
    ClientIfcBase::startStats();
}

void ClientIfc::stopStats()
{
    SHARED_LOCKED();
    ClientIfcBase::stopStats();
}

void ClientIfc::exportStats(const std::string& path)
{
    SHARED_LOCKED();
    ClientIfcBase::exportStats(path);
}

void ClientIfc::getState()
{
    SHARED_LOCKED();
    ClientIfcBase::getState();
}

void ClientIfc::UserSubmit()
{
    SHARED_LOCKED();
    ClientIfcBase::UserSubmit();
}

void ClientIfc::ProcessEvents()
{
    // PRIORITY_SHARED lets event processing join the current shared holders; a refused lock skips
    // processing for this call.
    OUTER_LOCKED(CSharedAccessLock::PRIORITY_SHARED, );
    ClientIfcBase::ProcessEvents();
}

void ClientIfc::setBannerResponse(bool accepted)
{
    SHARED_LOCKED();
    ClientIfcBase::setBannerResponse(accepted);
}

void ClientIfc::setPreConnectReminderResponse()
{
    SHARED_LOCKED();
    ClientIfcBase::setPreConnectReminderResponse();
}

void ClientIfc::setCertBlockedResponse(bool connect)
{
    SHARED_LOCKED();
    ClientIfcBase::setCertBlockedResponse(connect);
}

void ClientIfc::setCertWarningResponse(bool connect, bool importCert)
{
    SHARED_LOCKED();
    ClientIfcBase::setCertWarningResponse(connect, importCert);
}

std::shared_ptr<PreferenceInfo> ClientIfc::getPreferences()
{
    SHARED_LOCKED(nullptr);
    // The caller gets a new PreferenceInfo object built from the core preferences, never the core
    // object itself.
    return std::make_shared<PreferenceInfo>(ClientIfcBase::getPreferences());
}

unsigned int ClientIfc::getPreferencesCount()
{
    // A refused lock yields 0, which looks the same as an empty preference set.
    SHARED_LOCKED(0);
    return ClientIfcBase::getPreferences().countPreferences();
}

bool ClientIfc::savePreferences(const std::shared_ptr<PreferenceInfo>& preferences)
{
    // The null check runs before the lock, so a null argument never waits for it.
    if (!preferences) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Null preference info parameter");
        return false;
    }
    SHARED_LOCKED(false);
    PreferenceInfo& core = ClientIfcBase::getPreferences();
    // The copy is skipped when the caller passes the core object itself, which would otherwise be
    // deep-copied onto itself.
    if (preferences.get() != &core) {
        core.deepCopy(*preferences);
    }
    return ClientIfcBase::savePreferences();
}

void ClientIfc::setLastVpnError(VPNError error)
{
    SHARED_LOCKED();
    ClientIfcBase::setLastVpnError(error);
}

VPNError ClientIfc::getLastVpnError()
{
    // On refusal the fixed value 1 is returned instead of the stored error.
    SHARED_LOCKED(static_cast<VPNError>(1));
    return ClientIfcBase::getLastVpnError();
}

bool ClientIfc::isAvailable()
{
    SHARED_LOCKED(false);
    return ClientIfcBase::isAvailable();
}

std::string ClientIfc::getConnectHost()
{
    SHARED_LOCKED(std::string());
    return ClientIfcBase::getConnectHost();
}

bool ClientIfc::isConnectRequestActive()
{
    SHARED_LOCKED(false);
    return ClientIfcBase::isConnectRequestActive();
}

// No lock is taken here; the notification is passed on only while ClientIfcData still exists.
void ClientIfc::EventNotificationInternalCB(const std::shared_ptr<CEventNotificationTlv>& notification)
{
    if (m_clientIfcData != nullptr) {
        m_clientIfcData->EventNotificationInternalCB(notification);
    }
}
