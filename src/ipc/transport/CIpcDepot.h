// The listening end of the local IPC channel: a process-wide singleton that
// listens on 127.0.0.1, wraps every accepted connection in a depot-side
// CIpcTransport, negotiates which message types each application receives
// (one principal application, one management application), hands incoming
// requests to handlers registered per message type, answers the rest with
// an "incapable" acknowledgement and writes messages to the applications
// selected by their negotiated types.
//
// The instance lock guards the singleton, listening start and stop, the
// token and destruction; every other operation, and every callback, runs on
// the thread that pumps the execution context given to initiateIpcListening.
// A connection is never deleted inside its own callbacks: failures mark it,
// and cleanupDepot removes it later.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "CExecutionContext.h"
#include "CManualLock.h"
#include "IIpcTransportDepotCB.h"
#include "IListenSocketTransportCB.h"
#include "IpcMessageType.h"

class CAcceptedSocketInfo;
class CIpcMessage;
class CIpcTransport;
class CTcpListenTransport;
class IIpcDepotMessageCB;
class IIpcResponseCB;

enum IPCDEPOT_ID : unsigned int {
    IPCDEPOT_ID_AGENT = 1,  // the VPN agent's depot
};

class CIpcDepot : public IListenSocketTransportCB, public IIpcTransportDepotCB {
public:
    static constexpr unsigned short AGENT_DEPOT_PORT = 29754;
    static constexpr unsigned PRINCIPAL_APP_BIT = 1u << 2;
    static constexpr unsigned MGMT_APP_BIT = 1u << 11;
    // Bits 3, 4 and 12: without all of them bits 2 and 11 are not granted.
    static constexpr unsigned FULL_SET_MASK = 0x1018;
    // Types 0, 3, 4, 8 and 10: an application with only the user interface.
    static constexpr unsigned UI_ONLY_BITMAP = 0x519;
    // Bitmap sent to the others when the principal application goes away.
    static constexpr unsigned PRINCIPAL_GONE_BITMAP = 0xFFFFFFFF;
    static constexpr unsigned CLOSE_TIMEOUT_MS = 5000;
    static constexpr int LISTEN_BACKLOG = 5;

    // Which applications a write goes to, by their negotiated bitmap.
    enum APP_FILTER : unsigned {
        APP_FILTER_ALL = 0,
        APP_FILTER_NOT_PRINCIPAL = 1,
        APP_FILTER_NOT_PRINCIPAL_NOR_UI_ONLY = 2,
        APP_FILTER_NOT_MGMT = 3,
        APP_FILTER_PRINCIPAL = 4,
        APP_FILTER_PRINCIPAL_OR_UI_ONLY = 5,
        APP_FILTER_MGMT = 6,
    };

    // One accepted connection.
    class CIpcTransportTracker {
    public:
        // IPCDEPOT_ERROR_BAD_PARAMETER for a null depot; else the transport's
        // failure (the descriptor then stays with the caller).
        CIpcTransportTracker(long& rc, IIpcTransportDepotCB* depot, CAcceptedSocketInfo& accepted,
                             unsigned transportId);
        virtual ~CIpcTransportTracker();
        CIpcTransportTracker(const CIpcTransportTracker&) = delete;
        CIpcTransportTracker& operator=(const CIpcTransportTracker&) = delete;

        CIpcTransport* m_transport;
        unsigned m_bitmap;
        std::string m_appName;
        bool m_markedForDeletion;
        unsigned m_transportId;
    };

    // Singleton access, under the instance lock. CreateSingletonInstance:
    // IPCDEPOT_ERROR_INSTANCE_ALREADY_EXISTS when one exists; the caller
    // holds the first acquisition. acquireInstance: null without instance.
    static long CreateSingletonInstance(CIpcDepot*& out);
    static CIpcDepot* acquireInstance();
    static unsigned GetAcquisitionCount();
    // Gives one acquisition back; the last deletes the depot.
    void releaseInstance();

    explicit CIpcDepot(long& rc);
    ~CIpcDepot() override;
    CIpcDepot(const CIpcDepot&) = delete;
    CIpcDepot& operator=(const CIpcDepot&) = delete;

    // The TCP port of a depot on 127.0.0.1. IPCDEPOT_ERROR_BAD_PARAMETER
    // (port untouched) for an unknown depot.
    static long GetDepotPort(IPCDEPOT_ID depot, unsigned short& port);
    // IPCDEPOT_ERROR_NO_INSTANCE without an instance.
    static long GetDepotToken(std::string& token);
    // Removes the connections marked for deletion (those inside their read
    // callback wait for a later call). Call on the depot's thread, outside
    // the depot's callbacks.
    static void cleanupDepot();
    // Test seam: the port initiateIpcListening binds (0: the system chooses).
    static void SetListenPortForTesting(unsigned short port);

    // Listens on 127.0.0.1 at the depot's port on the given context.
    // IPCDEPOT_ERROR_TRANSPORT_ALREADY_IN_USE, _BAD_PARAMETER,
    // _DID_NOT_BIND_TO_CORRECT_ADDRESS, _DID_NOT_BIND_TO_CORRECT_PORT or the
    // transport's failure; nothing stays listening on failure.
    long initiateIpcListening(CExecutionContext::INSTANCE_ID instance, IPCDEPOT_ID depot);
    // Stops listening and closes every connection without waiting for peers.
    long terminateIpcListening();

    // IPCDEPOT_ERROR_BAD_PARAMETER, or _CB_ALREADY_REGISTERED_FOR_MESSAGE_TYPE
    // (nothing changed) when a type is mapped to another handler. The
    // handler is not owned.
    long registerMessageCBInterface(unsigned typeBitmap, IIpcDepotMessageCB* handler);
    long deregisterMessageCBInterface(IIpcDepotMessageCB* handler, unsigned typeBitmap);

    // A response goes to the connection named by its peer id; a request or
    // notice to every connection that negotiated its type and matches the
    // filter. IPCDEPOT_ERROR_NOT_INITIALIZED, _UNKNOWN_TRANSPORT,
    // _REQUEST_FOR_NON_EXCL_MSG_TYPE, or a write failure.
    long writeIpc(CIpcMessage& message, APP_FILTER filter, unsigned* requestIdOut, bool* written);
    bool IsAppRegistered(IPC_MESSAGE_TYPE type, APP_FILTER filter) const;
    static bool isMatchingTransport(const CIpcTransportTracker& tracker, APP_FILTER filter);
    // IPCDEPOT_ERROR_UNKNOWN_TRANSPORT when the tracker is not in the list.
    long markTransportForDeletion(CIpcTransportTracker* tracker);
    void deregisterResponseInfo(unsigned requestId);
    void deregisterResponseInfo(const IIpcResponseCB* handle);
    // Port of the listening socket; IPCDEPOT_ERROR_NO_LISTENING_TRANSPORT.
    long GetBoundDepotPort(unsigned short& port) const;

    void OnTransportInitiateComplete(long rc) override;
    void OnSocketReadComplete(long rc, unsigned char* buffer, unsigned bytes, void* context) override;
    void OnSocketWriteComplete(long rc, unsigned char* buffer, unsigned bytes, void* context) override;
    long OnSocketAcceptComplete(long rc, CAcceptedSocketInfo& accepted) override;
    void OnIpcMessageReceived(long rc, CIpcMessage* message, void* context) override;
    void OnNegotiateMessageTypesRequest(CIpcMessage& message, void* context) override;

    size_t getTransportCount() const { return m_trackers.size(); }

private:
    bool isInList(const CIpcTransportTracker* tracker) const;
    void notifyTransportsOfNegotiation(const CIpcTransportTracker& tracker);
    long sendIncapableResponse(CIpcMessage& message, CIpcTransportTracker& tracker);
    IIpcDepotMessageCB* linkControlHandler() const;
    void eliminateMarkedTransports();
    long relisten();

    CTcpListenTransport* m_listenTransport;
    unsigned m_nextTransportId;
    std::string m_depotToken;
    std::list<CIpcTransportTracker*> m_trackers;
    std::map<unsigned, IIpcDepotMessageCB*> m_handlers;

    static CIpcDepot* sm_pInstance;
    static unsigned sm_uiAcquisitionCount;
    static bool sm_bTransportsToDelete;
    static CManualLock sm_instanceLock;
    static unsigned short sm_usListenPort;
};
