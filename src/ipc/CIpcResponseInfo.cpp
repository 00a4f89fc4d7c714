/*
 * Constructs and destroys the routing-word holder; the default constructor sets all three words to
 * 0.
 */
#include "CIpcResponseInfo.h"

CIpcResponseInfo::CIpcResponseInfo() : m_responseHandle(0), m_requestId(0), m_peerId(0) {}

CIpcResponseInfo::CIpcResponseInfo(uint64_t responseHandle, uint32_t requestId, uint32_t peerId)
    : m_responseHandle(responseHandle), m_requestId(requestId), m_peerId(peerId)
{
}

CIpcResponseInfo::~CIpcResponseInfo() {}
