// links: vlmclient
// max-len: 65536
// Feeds arbitrary bytes to the TLV list parser, the certificate record and
// the receiving constructors of the IPC messages. A list that parses must
// serialise back to exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CAcknowledge.h"
#include "CApiCommandTlv.h"
#include "CCertificateInfoTlv.h"
#include "CConnectFailureTlv.h"
#include "CConnectIfcDataTLV.h"
#include "CDataCrypt.h"
#include "CDnldrArgsTlv.h"
#include "CEventNotificationTlv.h"
#include "CExtensibleStats.h"
#include "CIpcClosingTlv.h"
#include "CIpcMessage.h"
#include "CKeyExchangeTLV.h"
#include "CLocalLAN.h"
#include "CMessageTypeBitmapTlv.h"
#include "CNotifyAgentPreTunnelTlv.h"
#include "CPreferenceUpdateTlv.h"
#include "CProxyAuthentication.h"
#include "CRedirectTlv.h"
#include "CSessionCommandTlv.h"
#include "CSessionInfoTlv.h"
#include "CSingletonObfuscationMgr.h"
#include "CStateTlv.h"
#include "CStatisticsTlv.h"
#include "CTLV.h"
#include "CTerminateTlv.h"
#include "CUserMessageTlv.h"
#include "NotifyAgentTlv.h"
#include "SCEPTlv.h"
#include "UserAuthenticationTlv.h"

namespace {

// Walks the items by handle, from 0 to the count minus one, through all three GetAttribute
// overloads: a short value, a copy into a fixed buffer, and a pointer into the list's own storage.
void readEveryItem(const CTLV& list)
{
    unsigned char buffer[64];
    for (unsigned int handle = 0; handle < list.GetAttributeCount(); ++handle) {
        // length starts at the buffer's capacity, 64, to tell the copying overload how much room
        // it has.
        unsigned short type = 0, value = 0, length = sizeof(buffer);
        list.GetAttribute(handle, type, value);
        list.GetAttribute(handle, type, length, buffer);
        const unsigned char* pointer = nullptr;
        list.GetAttribute(handle, type, length, &pointer);
    }
}

// Any input that SetTLV accepts must serialise back byte for byte. Inputs it rejects are skipped.
void checkRoundTrip(const uint8_t* data, size_t size)
{
    CTLV list;
    if (list.SetTLV(data, static_cast<unsigned int>(size)) != 0) {
        return;
    }
    readEveryItem(list);
    unsigned int length = 0;
    // With a null buffer, GetTLV only reports the length it needs.
    list.GetTLV(nullptr, length);
    std::vector<unsigned char> out(length);
    // A 12-byte input that parses must report 12 and write back the same 12 bytes. An empty input
    // only has to report 0, so the second GetTLV and memcmp are skipped for it.
    if (length != size || (size != 0 && (list.GetTLV(out.data(), length) != 0 ||
                                         std::memcmp(out.data(), data, size) != 0))) {
        // Stops the run on a mismatch so that it is reported as a crash.
        __builtin_trap();
    }
}

// Reads the whole input as one certificate record. Its getters are read and a copy is built only
// when deserialisation succeeds.
void readCertificateRecord(const uint8_t* data, size_t size)
{
    CCertificateInfoTlv record;
    if (record.Deserialize(std::vector<unsigned char>(data, data + size)) != 0) {
        return;
    }
    std::string text;
    std::vector<unsigned char> bytes;
    unsigned int store = 0;
    unsigned long providerType = 0;
    bool flag = false;
    record.GetThumbprint(text);
    record.GetCertStore(store);
    record.GetCertPKCS7(bytes);
    record.GetProviderType(providerType);
    record.GetFromSmartcard(flag);
    record.IsSmartcardInfoPopulated();
    long rc = 0;
    CCertificateInfoTlv copy(rc, record);
}

// A session key for the obfuscated messages, made once, so that garbage
// reaches the revealing of values.
void ensureSessionKey()
{
    // made is set before creation is tried, so a failed creation is not tried again on later
    // inputs.
    static bool made = false;
    if (!made) {
        made = true;
        CSingletonObfuscationMgr* mgr = nullptr;
        unsigned int keyRef = 0;
        if (CSingletonObfuscationMgr::createSingletonInstance(mgr, nullptr, 0, false) == 0) {
            // The key is only generated when the singleton was created; keyRef is not used
            // afterwards.
            mgr->GenerateSymmetricKey(keyRef);
        }
    }
}

// factory decides whether encrypted fields such as the proxy password can be decrypted; with null
// the message is received without one.
void receiveConnectIfcData(CIpcMessage& message, PFDataCryptCreate factory)
{
    long rc = 0;
    CConnectIfcDataTLV m(rc, message, factory);
    std::string text;
    unsigned short basic = 0;
    long result = 0;
    ConnectProtocolType protocol;
    bool flag = false;
    unsigned char buffer[32];
    unsigned int length = sizeof(buffer);
    m.GetConnectMessageType(basic);
    m.GetConnectMessageResult(result);
    m.GetProtocolType(protocol);
    m.GetIsSBL(flag);
    m.GetProxyEnPassword(length, buffer);
    m.GetSGFriendlyHostName(text);
    // Credential indexes 0 to 2 are tried whatever number the message carries.
    for (unsigned int i = 0; i < 3; ++i) {
        m.GetCredentialsName(text, i);
        m.GetCredentialsValue(text, i);
    }
}

void receiveUserAuthentication(CIpcMessage& message)
{
    long rc = 0;
    // With the data-crypt factory, the encrypted fields are decrypted with the session key made by
    // ensureSessionKey.
    UserAuthenticationTlv m(rc, message, &CDataCrypt::CreateDataCrypt);
    std::string a, b, c, d, e, f, g, h;
    std::vector<unsigned char> bytes;
    bool x = false, y = false, z = false;
    long status = 0;
    unsigned int store = 0, alg = 0;
    USER_AUTH_METHOD method;
    CCertificateInfoTlv info;
    // The same strings and flags are reused as outputs across the getters; only that each getter
    // runs matters here, not what it returns.
    m.GetAggAuthResponse(a, x, y, z);
    m.GetEapCredentialsRequest(a, b, c, d);
    m.GetCertThumbprintRequest(method);
    m.GetCertSigningRequest(a, store, bytes, alg);
    m.GetAuthCompleteRequest(a, b, bytes, c, d, e, f, g);
    m.GetServerCertRequest(h, bytes);
    m.GetAggAuthCertThumbprintResponse(info);
    m.GetAuthCompleteResponse(status);
}

void receivePreTunnel(CIpcMessage& message)
{
    long rc = 0;
    // One reader serves all six pre-tunnel ids and is passed the message's own id.
    CNotifyAgentPreTunnelTlv m(rc, message, static_cast<IPC_MESSAGE_ID>(message.getMessageId()));
    std::string text;
    std::map<std::string, bool> macs;
    CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON reason;
    bool flag = false;
    m.GetHostAddress(text);
    m.GetMacAddresses(macs);
    m.GetConnectStopReason(reason);
    m.GetConnectContinue(flag);
    m.GetDecodedSSOToken(text);
}

void receiveDownloaderArgs(CIpcMessage& message)
{
    long rc = 0;
    CDnldrArgsTlv m(rc, message);
    std::string text;
    bool flag = false;
    STATE state;
    CCertificateInfoTlv info;
    m.GetProxyPassword(text);
    m.GetDetermineProxy(flag);
    m.GetTunnelState(state);
    m.GetCertificateInfo(info);
    m.GetAggAuthCertificateInfo(info);
}

// Reads a record list the way the statistics model does: size, then copy.
template <typename Status>
void readList(long (CSessionInfoTlv::*get)(ADDR_FAMILY, Status*, unsigned int&) const, const CSessionInfoTlv& m,
              ADDR_FAMILY family)
{
    // Asks for the size with a null buffer, and copies only when the getter answers
    // TLV_ERROR_INSUFFICIENT_BUFFER with a nonzero size.
    unsigned int size = 0;
    if ((m.*get)(family, nullptr, size) == TLV_ERROR_INSUFFICIENT_BUFFER && size != 0) {
        // A byte buffer of the reported size stands in for the Status records the getter fills.
        std::vector<unsigned char> buffer(size);
        (m.*get)(family, reinterpret_cast<Status*>(buffer.data()), size);
    }
}

void readSessionInfo(const CSessionInfoTlv& m)
{
    std::string text;
    // Each route list, the tunnelling mode and the applied route count are read for both address
    // families.
    for (ADDR_FAMILY family : {ADDR_FAMILY_IPV4, ADDR_FAMILY_IPV6}) {
        readList(&CSessionInfoTlv::GetSecureRoutes, m, family);
        readList(&CSessionInfoTlv::GetDynamicSecureRoutes, m, family);
        readList(&CSessionInfoTlv::GetNonsecureRoutes, m, family);
        readList(&CSessionInfoTlv::GetDynamicNonsecureRoutes, m, family);
        TUNNELING_MODE mode;
        unsigned short count = 0;
        m.GetTunnelingMode(family, mode);
        m.GetAppliedSecureRouteCount(family, count);
    }
    unsigned int size = 0;
    // Firewall rules use the same size-then-copy pattern as readList.
    if (m.GetFwRules(nullptr, size) == TLV_ERROR_INSUFFICIENT_BUFFER && size != 0) {
        std::vector<unsigned char> buffer(size);
        m.GetFwRules(reinterpret_cast<FW_RULES_STATUS*>(buffer.data()), size);
    }
    unsigned int mode = 0;
    unsigned short port = 0;
    m.GetClientOperatingMode(mode);
    m.getProxyPort(port);
    m.getClientIPv4Addr(text);
    // Only the include list of dynamic split-tunnel domains is read.
    m.GetDynamicSplitTunDomains(DYN_SPLIT_TUN_INCLUDE, text);
    m.GetProfileName(text);
}

// Picks the receiving constructor from the message id. Each case builds its typed view of the same
// message and calls its getters, and every result is discarded.
void receiveMessage(CIpcMessage& message)
{
    long rc = 0;
    std::string text;
    switch (message.getMessageId()) {
    case IPC_MESSAGE_ID_MESSAGE_TYPE_BITMAP: {
        CMessageTypeBitmapTlv m(rc, message);
        unsigned int bitmap = 0;
        bool flag = false;
        m.GetMessageTypeBitmap(bitmap);
        m.GetApplicationName(text);
        m.GetNotificationFlag(flag);
        break;
    }
    case IPC_MESSAGE_ID_KEY_EXCHANGE: {
        CKeyExchangeTLV m(rc, message);
        unsigned char* none = nullptr;
        unsigned int length = 0;
        // The first call passes no buffer. Only when that call fails while reporting a nonzero
        // length is a buffer of that length allocated and the key read again.
        if (m.GetPublicKey(none, length) != 0 && length != 0) {
            std::vector<unsigned char> key(length);
            unsigned char* buffer = key.data();
            m.GetPublicKey(buffer, length);
        }
        VPN_TUNNEL_SCOPE scope;
        m.GetVpnTunnelScope(scope);
        break;
    }
    case IPC_MESSAGE_ID_STATE: {
        CStateTlv m(rc, message);
        STATE state;
        unsigned int count = 0;
        m.getSessionState(state);
        m.getTunnelCount(count);
        // Four tunnel indexes are tried whatever count was just read.
        for (unsigned int i = 0; i < 4; ++i) {
            m.getTunnelState(i, state);
        }
        m.getMgmtTunSGHostName(text);
        bool flag = false;
        m.getTQBrowserForCPRemediation(flag);
        break;
    }
    case IPC_MESSAGE_ID_USER_MESSAGE: {
        CUserMessageTlv m(rc, message);
        bool translate = false;
        // Message indexes 0 to 3 are read whatever number the message holds.
        for (unsigned int i = 0; i < 4; ++i) {
            m.GetMessage(i, text, translate);
            m.getMessageArg(i, text);
        }
        m.getMessageText(text);
        break;
    }
    case IPC_MESSAGE_ID_STATISTICS: {
        CStatisticsTlv m(rc, message);
        long statsResult = 0;
        CExtensibleStats stats(statsResult);
        m.GetStatisticsInfo(stats);
        break;
    }
    case IPC_MESSAGE_ID_BAD_VPN_CONFIG: {
        CTerminateTlv m(rc, message);
        CTerminateTlv::REASON_CODE code;
        unsigned long delay = 0;
        m.GetReasonCode(code);
        m.GetDelayLimit(delay);
        break;
    }
    case IPC_MESSAGE_ID_REDIRECT: {
        CRedirectTlv m(rc, message);
        m.GetRedirectAddress(text);
        break;
    }
    case IPC_MESSAGE_ID_EVENT_NOTIFICATION: {
        CEventNotificationTlv m(rc, message);
        CEventNotificationTlv::EVENT_CODE code;
        m.GetEventCode(code);
        break;
    }
    case IPC_MESSAGE_ID_CONNECT_FAILURE: {
        CConnectFailureTlv m(rc, message);
        CONNECT_FAILURE_REASON reason;
        m.GetFailureReason(reason);
        break;
    }
    case IPC_MESSAGE_ID_IPC_CLOSING: {
        CIpcClosingTlv m(rc, message);
        int status = 0;
        m.GetExitStatus(status);
        break;
    }
    // Received first with no factory, then again with the data-crypt factory once the session key
    // exists, so that both ways of reading the message run.
    case IPC_MESSAGE_ID_CONNECTIFCDATA:
        receiveConnectIfcData(message, nullptr);
        ensureSessionKey();
        receiveConnectIfcData(message, &CDataCrypt::CreateDataCrypt);
        break;
    case IPC_MESSAGE_ID_USER_AUTHENTICATION:
        // The session key has to exist before the constructor decrypts anything.
        ensureSessionKey();
        receiveUserAuthentication(message);
        break;
    case IPC_MESSAGE_ID_NAPT_CONNECT_FAILURE:
    case IPC_MESSAGE_ID_NAPT_CONNECT_HOST:
    case IPC_MESSAGE_ID_NAPT_CONNECT_CANCELED:
    case IPC_MESSAGE_ID_NAPT_LOCAL_POLICY_UPDATE:
    case IPC_MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN:
    case IPC_MESSAGE_ID_NAPT_SERVER_CERT_ACCEPTABLE:
        receivePreTunnel(message);
        break;
    case IPC_MESSAGE_ID_DOWNLOADER_ARGS:
        receiveDownloaderArgs(message);
        break;
    case IPC_MESSAGE_ID_SESSION_INFO: {
        CSessionInfoTlv m(rc, message);
        readSessionInfo(m);
        break;
    }
    // These commands are only constructed; building the view is what parses the message.
    case IPC_MESSAGE_ID_CMD_RESETSTATS:
    case IPC_MESSAGE_ID_CMD_DISCONNECT: {
        CSessionCommandTlv m(rc, message, message.getMessageId());
        break;
    }
    case IPC_MESSAGE_ID_API_CMD_INITIATE_CONNECT:
    case IPC_MESSAGE_ID_API_CMD_HOST_SELECTION:
    case IPC_MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY: {
        CApiCommandTlv m(rc, message, message.getMessageId());
        m.GetStringParam(text);
        break;
    }
    case IPC_MESSAGE_ID_LOCALLAN: {
        CLocalLAN m(rc, message);
        break;
    }
    case IPC_MESSAGE_ID_PROXYAUTH: {
        CProxyAuthentication m(rc, message);
        m.GetServerName(text);
        m.GetSGDomainName(text);
        unsigned char buffer[64];
        unsigned int length = sizeof(buffer);
        m.GetEnPassword(buffer, length);
        break;
    }
    case IPC_MESSAGE_ID_PREFERENCE_UPDATE: {
        CPreferenceUpdateTlv m(rc, message);
        unsigned int count = 0;
        m.getPreferenceCount(count);
        PreferenceId id;
        AutoPreferenceId autoId;
        // Four preference indexes are tried for both plain and automatic preferences.
        for (unsigned int i = 0; i < 4; ++i) {
            m.getPreferenceSetting(i, id, text);
            m.getAutoPreferenceSetting(i, autoId, text);
        }
        break;
    }
    case IPC_MESSAGE_ID_SCEP: {
        SCEPTlv m(rc, message, IPC_MESSAGE_ID_SCEP);
        SCEP_TLV_TYPE type;
        long status = 0;
        int access = 0;
        std::vector<unsigned char> bytes;
        m.GetMessageType(type);
        m.GetMessageStatus(status);
        m.GetCertAccessControl(access);
        m.GetP12Data(bytes);
        m.GetDistName(bytes);
        m.GetCAPass(text);
        break;
    }
    case IPC_MESSAGE_ID_NAAT_SCEP_INITIATE: {
        NotifyAgentTlv m(rc, message, IPC_MESSAGE_ID_NAAT_SCEP_INITIATE);
        m.GetSCEPHostUrl(text);
        break;
    }
    // Every id not listed above goes to the acknowledgement reader, and its string at index 1 is
    // read in both wide and narrow form.
    default: {
        CAcknowledge m(rc, message, message.getMessageId());
        int value = 0;
        m.getAckValue(value);
        std::wstring wide;
        m.getStringValue(1, wide);
        m.getStringValue(1, text);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs over 0x20000 bytes (131072) are skipped.
    if (size > 0x20000) {
        return 0;
    }
    // The round trip and the certificate record each read the raw input, whether or not it builds
    // a message.
    checkRoundTrip(data, size);
    readCertificateRecord(data, size);

    // A received message whose buffer is exactly the input.
    if (size >= 2) {
        std::vector<unsigned char> bytes(data, data + size);
        CIpcMessage* message = nullptr;
        // The message is built from the copied bytes, with size - 1 as one length and size as the
        // other.
        if (CIpcMessage::buildIpcMessage(message, bytes.data(), static_cast<unsigned int>(size - 1),
                                         static_cast<unsigned int>(size)) == 0) {
            // The last input byte is written into the message's own bytes, so every position of
            // the message buffer matches the input.
            message->getBytes()[size - 1] = bytes[size - 1];
            receiveMessage(*message);
            CIpcMessage* copy = nullptr;
            // A copy is made from the received message, and then the copy and the original are
            // both released through destroyIpcMessage.
            message->copyIpcMessage(copy);
            copy->destroyIpcMessage();
            message->destroyIpcMessage();
        }
    }
    return 0;
}
