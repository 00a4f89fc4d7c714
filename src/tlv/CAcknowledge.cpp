/*
 * Builds and reads acknowledgement messages of type 0. Each constructor first hands its arguments
 * to the CIPCTLV base, and only when the base succeeded limits the message id to the four that
 * validateMessageId accepts. A received message is then passed to checkReceived with the expected
 * id and the type. The two attributes carry an acknowledgement value and a system error value
 * through the base's number accessors.
 */
#include "CAcknowledge.h"

namespace {
const IPC_MESSAGE_TYPE kAcknowledgeType = 0;
}  // namespace

CAcknowledge::CAcknowledge(long& result, IPC_MESSAGE_ID id, IIpcResponseCB* callback)
    : CIPCTLV(result, id, kAcknowledgeType, callback)
{
    // This overwrites only a success, so an error the base already wrote into result is kept and
    // is not replaced by the id check.
    if (result == 0) {
        result = validateMessageId(id);
    }
}

CAcknowledge::CAcknowledge(long& result, IPC_MESSAGE_ID id, CIpcResponseInfo& request)
    : CIPCTLV(result, id, kAcknowledgeType, request)
{
    if (result == 0) {
        result = validateMessageId(id);
    }
}

CAcknowledge::CAcknowledge(long& result, CIpcMessage& message, IPC_MESSAGE_ID expected) : CIPCTLV(result, message)
{
    // The id is read from the received message itself, so a well-formed message with an id outside
    // the set still gives TLV_ERROR_BAD_PARAMETER.
    if (result == 0 && validateMessageId(GetIpcMessageId()) != 0) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
    // This runs whatever result holds at this point, including after a failure above.
    checkReceived(result, expected, kAcknowledgeType);
}

CAcknowledge::~CAcknowledge() {}

long CAcknowledge::validateMessageId(IPC_MESSAGE_ID id)
{
    switch (id) {
    case IPC_MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT:
    case IPC_MESSAGE_ID_ACK_DOWNLOADERRESULT:
    case IPC_MESSAGE_ID_ACK_DEPOT_INCAPABLE:
    case IPC_MESSAGE_ID_ACK_AGENT_PREFUPDT_RESULT:
        return 0;
    default:
        return TLV_ERROR_BAD_PARAMETER;
    }
}

long CAcknowledge::setAckValue(const int& value)
{
    return setNumberAttribute(ATTR_ACK_VALUE, value);
}

long CAcknowledge::getAckValue(int& value) const
{
    return getNumberAttribute(ATTR_ACK_VALUE, value);
}

long CAcknowledge::setSystemErrorValue(const unsigned int& value)
{
    return setNumberAttribute(ATTR_SYSTEM_ERROR_VALUE, value);
}

long CAcknowledge::getSystemErrorValue(unsigned int& value) const
{
    return getNumberAttribute(ATTR_SYSTEM_ERROR_VALUE, value);
}
