// ApiIpc's negotiation with the agent: the message types granted and the
// session key exchange.
#include "ApiIpc.h"

#include "AgentIfc.h"
#include "ApiIpcPrivate.h"
#include "CInstanceSmartPtr.h"
#include "CIpcDepot.h"
#include "CIpcMessage.h"
#include "CIpcResponseInfo.h"
#include "CIpcTransport.h"
#include "CKeyExchangeTLV.h"
#include "CScriptingMgr.h"
#include "CSingletonObfuscationMgr.h"

using namespace ApiIpcPrivate;

// ---------------------------------------------------------------- negotiation and key

void ApiIpc::OnNegotiateMessageTypesComplete(long result, unsigned int grantedBitmap, std::string& /*appName*/,
                                             unsigned int activeClientPolicy, unsigned int numSameAppRegistrations,
                                             void* /*context*/)
{
    // The requested bitmap is copied under the lock and used only on failure, to pick the deferred
    // action.
    unsigned int requested;
    {
        CManualLockGuard guard(m_lock);
        requested = m_requestedMessageTypes;
    }
    if (result != 0) {
        LOG_FAILED("CIpcTransport::negotiateMessageTypes", result);
        // A failed negotiation stops the channel when management message types were requested. Any
        // other request is reattached instead.
        setDeferredIpcCallbackAction(requested == MGMT_BITMAP ? DEFERRED_STOP : DEFERRED_REATTACH);
        return;
    }
    // The flag is set for every successful result, including an unknown bitmap. That case only
    // clears m_ipcConnected.
    m_messageTypesNegotiated = true;
    switch (grantedBitmap) {
    case FULL_BITMAP:
        LOG_INFO_TEXT("Principal Application Agent IPC connection created");
        break;
    case MGMT_BITMAP:
        LOG_INFO_TEXT("Diminished Application Agent IPC connection (management) created.");
        break;
    case DIMINISHED_BITMAP:
        // A diminished grant on an interface still marked as a full connection is retried by
        // reattaching. The return comes before the connection flags below are changed.
        if (m_agentIfc->isFullAgentConnection()) {
            LOG_INFO_TEXT("Only recovered a Diminished Application Agent IPC connection. Retrying.");
            setDeferredIpcCallbackAction(DEFERRED_REATTACH);
            return;
        }
        // A non-zero count of registrations from the same application triggers the duplicate
        // notice before the diminished channel is accepted.
        if (numSameAppRegistrations != 0)
            m_agentIfc->sendDuplicateNotice();
        {
            CManualLockGuard guard(m_lock);
            // Later negotiations request only the diminished bitmap.
            m_requestedMessageTypes = DIMINISHED_BITMAP;
        }
        LOG_INFO_TEXT("Diminished Application Agent IPC connection (UI only) created.");
        break;
    default:
        // An unknown bitmap falls through to the code below, so both connection flags end up
        // false.
        m_ipcConnected = false;
        LOG_FAILED_MSG("ApiIpc::OnNegotiateMessageTypesComplete", APIIPC_ERROR_BAD_PARAMETER,
                       "unexpected message type bitmap 0x%x", grantedBitmap);
        break;
    }
    // Exactly one of these flags can be true, and only for the full or management bitmaps.
    m_agentIfc->setFullAgentConnection(grantedBitmap == FULL_BITMAP);
    m_agentIfc->setMgmtAgentConnection(grantedBitmap == MGMT_BITMAP);

    // The policy bits use a different layout from the OMB constants. For example, a policy of 0x5
    // sets TND and always-on, which map to OMB_TND (0x8) and OMB_ALWAYS_ON (0x10).
    const bool tnd = (activeClientPolicy & 0x1) != 0;
    const bool agentFips = (activeClientPolicy & 0x2) != 0;
    const bool alwaysOn = (activeClientPolicy & 0x4) != 0;
    if (tnd)
        m_agentIfc->setOperatingMode(om(OMB_TND));
    if (alwaysOn)
        m_agentIfc->setOperatingMode(om(OMB_ALWAYS_ON));

    // On a FIPS mismatch the method returns after the termination notice. The statistics and
    // scripting manager are left unchanged.
    if (agentFips != m_apiFipsMode) {
        LOG_ERROR_TEXT("Agent and API have conflicting FIPS mode settings: API is '%s', Agent is '%s'",
                       m_apiFipsMode ? "ENABLED" : "DISABLED", agentFips ? "ENABLED" : "DISABLED");
        sendTerminationNotice(FIPS_EXIT_DELAY_MS,
                              "The GUI and Agent processes are not both operating in FIPS Mode.  A restart of "
                              "your device may resolve this issue.",
                              static_cast<MessageType>(0), 0);
        return;
    }
    // With TND on, always-on off and API FIPS on, the mode recorded is 0x8 | 0x1 = 0x9.
    m_stats.setClientOperatingMode((tnd ? OMB_TND : 0) | (alwaysOn ? OMB_ALWAYS_ON : 0) | (m_apiFipsMode ? OMB_FIPS : 0));
    CInstanceSmartPtr<CScriptingMgr> scripting(CScriptingMgr::acquireInstance());
    if (scripting.get() == nullptr)
        LOG_FAILED("CScriptingMgr::acquireInstance", SCRIPTINGMGR_ERROR_NO_INSTANCE);
    else
        scripting->SetFullAgentConnection(grantedBitmap == FULL_BITMAP);
}

void ApiIpc::OnOtherApplicationNegotiation(unsigned int bitmap, std::string& appName, void* /*context*/)
{
    // A bitmap of zero or all ones produces no notice.
    if (bitmap == 0 || bitmap == 0xFFFFFFFFu)
        return;
    // The notice says whether the other application holds the principal bit.
    m_agentIfc->sendOtherAppRegNotice(appName, (bitmap & CIpcDepot::PRINCIPAL_APP_BIT) != 0);
}

void ApiIpc::processKeyExchange(CIpcMessage* message)
{
    if (message == nullptr) {
        LOG_FAILED_MSG("ApiIpc::processKeyExchange", APIIPC_ERROR_BAD_PARAMETER, "Bad Parameter");
        return;
    }
    long rc = 0;
    // The constructor reports a parse failure through rc instead of throwing.
    CKeyExchangeTLV request(rc, *message);
    if (rc != 0) {
        LOG_FAILED("CKeyExchangeTLV::CKeyExchangeTLV", rc);
        return;
    }
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER;
    if ((rc = request.GetVpnTunnelScope(scope)) != 0) {
        LOG_FAILED("CKeyExchangeTLV::GetVpnTunnelScope", rc);
        return;
    }
    // The tunnel scope in the request must match this connection's kind: management for a
    // management connection, user otherwise.
    const VPN_TUNNEL_SCOPE expected =
        m_agentIfc->isMgmtAgentConnection() ? VPN_TUNNEL_SCOPE_MANAGEMENT : VPN_TUNNEL_SCOPE_USER;
    if (scope != expected) {
        LOG_FAILED_MSG("ApiIpc::processKeyExchange", APIIPC_ERROR_UNEXPECTED, "Unexpected tunnel scope received");
        return;
    }
    // The answer is built from the request's response info, so it replies to this exchange.
    CKeyExchangeTLV answer(rc, static_cast<CIpcResponseInfo&>(request));
    if (rc != 0) {
        LOG_FAILED("CKeyExchangeTLV::CKeyExchangeTLV", rc);
        return;
    }

    // The key is read in two calls. The first, with a null buffer, must fail with insufficient
    // buffer and set a non-zero length. A success at this step is logged as unexpected.
    unsigned char* probe = nullptr;
    unsigned int keyLength = 0;
    rc = request.GetPublicKey(probe, keyLength);
    if (rc != static_cast<long>(TLV_ERROR_INSUFFICIENT_BUFFER) || keyLength == 0) {
        LOG_FAILED("CKeyExchangeTLV::GetPublicKey", rc != 0 ? rc : static_cast<long>(APIIPC_ERROR_UNEXPECTED));
        return;
    }
    std::vector<unsigned char> publicKey(keyLength);
    unsigned char* keyBuffer = publicKey.data();
    if ((rc = request.GetPublicKey(keyBuffer, keyLength)) != 0) {
        LOG_FAILED("CKeyExchangeTLV::GetPublicKey", rc);
        return;
    }
    CSingletonObfuscationMgr* manager = m_obfuscationMgr.get();
    if (manager == nullptr) {
        LOG_FAILED("CSingletonObfuscationMgr", OBFUSCATIONMGR_ERROR_NOT_INITIALIZED);
        return;
    }
    // The agent's public key must be set before a symmetric key is generated. The encrypted data
    // of the newest key is then fetched.
    unsigned long mgrRc = manager->SetPublicKey(publicKey.data(), keyLength);
    if (mgrRc != 0) {
        LOG_FAILED("CSingletonObfuscationMgr::SetPublicKey", mgrRc);
        return;
    }
    unsigned int keyRef = 0;
    if ((mgrRc = manager->GenerateSymmetricKey(keyRef)) != 0) {
        LOG_FAILED("CSingletonObfuscationMgr::GenerateSymmetricKey", mgrRc);
        return;
    }
    // 512 bytes are tried first. On insufficient buffer, the manager's updated length resizes the
    // vector for one more attempt.
    std::vector<unsigned char> encrypted(512);
    unsigned int encryptedLength = static_cast<unsigned int>(encrypted.size());
    mgrRc = manager->GetEncrKeyData(encrypted.data(), encryptedLength, CSingletonObfuscationMgr::NEWEST_KEY_REF);
    if (mgrRc == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        encrypted.assign(encryptedLength, 0);
        mgrRc = manager->GetEncrKeyData(encrypted.data(), encryptedLength, CSingletonObfuscationMgr::NEWEST_KEY_REF);
    }
    if (mgrRc != 0) {
        LOG_FAILED("CSingletonObfuscationMgr::GetEncrKeyData", mgrRc);
        return;
    }
    if ((rc = answer.SetEncryptedKey(encrypted.data(), encryptedLength)) != 0) {
        LOG_FAILED("CKeyExchangeTLV::SetEncryptedKey", rc);
        return;
    }
    if ((rc = answer.SetVpnTunnelScope(scope)) != 0) {
        LOG_FAILED("CKeyExchangeTLV::SetVpnTunnelScope", rc);
        return;
    }
    CIpcMessage* out = nullptr;
    if ((rc = answer.getIpcMessage(out)) != 0) {
        LOG_FAILED("CKeyExchangeTLV::getIpcMessage", rc);
        return;
    }
    bool owned = false;
    // If the send fails and ownership was not taken, the message is destroyed here. Otherwise it
    // belongs to the send path.
    if (!sendIpcMessage(out, &owned) && !owned) {
        LOG_FAILED_MSG("ApiIpc::sendIpcMessage", APIIPC_ERROR_UNEXPECTED,
                       "ApiIpc::sendIpcMessage failed, unable to send encrypted symmetric key for obfuscation");
        destroy(out);
        return;
    }
    // Set only after the answer has been handed to the send path.
    m_keysExchanged = true;
}
