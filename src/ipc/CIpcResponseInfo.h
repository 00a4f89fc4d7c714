// Routing words of an IPC message (header offsets 8 to 23): response handle,
// request id and peer id. A plain copyable value.
#pragma once

#include <cstdint>

class CIpcResponseInfo {
public:
    // Response handle 0 marks a message that wants no response; all ones asks
    // for the answer through the transport's main message callback.
    static const uint64_t RESPONSE_HANDLE_MAIN_CALLBACK = ~static_cast<uint64_t>(0);

    CIpcResponseInfo();
    CIpcResponseInfo(uint64_t responseHandle, uint32_t requestId, uint32_t peerId);
    virtual ~CIpcResponseInfo();

    CIpcResponseInfo(const CIpcResponseInfo&) = default;
    CIpcResponseInfo& operator=(const CIpcResponseInfo&) = default;

    uint64_t getResponseHandle() const { return m_responseHandle; }
    uint32_t getRequestId() const { return m_requestId; }
    uint32_t getPeerId() const { return m_peerId; }

    void setResponseHandle(uint64_t handle) { m_responseHandle = handle; }
    void setRequestId(uint32_t requestId) { m_requestId = requestId; }
    void setPeerId(uint32_t peerId) { m_peerId = peerId; }

private:
    uint64_t m_responseHandle;
    uint32_t m_requestId;
    uint32_t m_peerId;
};
