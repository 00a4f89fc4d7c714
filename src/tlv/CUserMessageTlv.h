// Notice for the user (id 5, type 3). Two forms: a typed main text (2) with
// its arguments (3, repeated) and argument count (4); or a list of texts (5,
// repeated) each with a translation flag (6, repeated, paired by index) and
// the list's length (7).
#pragma once

#include <string>

#include "CIPCTLV.h"
#include "VpnAgentTypes.h"

class CUserMessageTlv : public CIPCTLV {
public:
    enum ATTRIBUTE : unsigned short {
        ATTR_MESSAGE_TYPE = 1,
        ATTR_MESSAGE_TEXT = 2,
        ATTR_MESSAGE_ARG = 3,
        ATTR_ARGUMENT_COUNT = 4,
        ATTR_MESSAGE = 5,
        ATTR_TRANSLATE = 6,
        ATTR_MESSAGE_COUNT = 7,
    };

    // A notice of `type` (1 to 10, else TLV_ERROR_BAD_PARAMETER), stored as
    // basic attribute 1.
    CUserMessageTlv(long& result, USER_MESSAGE_TYPE type);
    // A received notice; TLV_ERROR_BAD_PARAMETER unless id 5, type 3.
    CUserMessageTlv(long& result, CIpcMessage& message);
    ~CUserMessageTlv() override;

    // Reads of the attributes by type and occurrence; outputs unchanged on failure.
    long getMessageType(USER_MESSAGE_TYPE& type) const
    {
        unsigned short value = 0;
        const long rc = GetInfoByType(ATTR_MESSAGE_TYPE, value, 0);
        if (rc == 0) {
            type = static_cast<USER_MESSAGE_TYPE>(value);
        }
        return rc;
    }
    long getMessageText(std::string& text) const { return getStringAttribute(ATTR_MESSAGE_TEXT, text); }
    long getMessageArg(unsigned int index, std::string& argument) const
    {
        return getStringAttribute(ATTR_MESSAGE_ARG, argument, index);
    }
    long getArgumentCount(unsigned short& count) const { return GetInfoByType(ATTR_ARGUMENT_COUNT, count, 0); }
    long GetMessageCount(unsigned short& count) const { return GetInfoByType(ATTR_MESSAGE_COUNT, count, 0); }

    // Appends the text (5) and then its flag (6).
    long AddMessage(const std::string& text, bool translate);
    // Reads text i and then flag i; a text read without its flag leaves the
    // flag as the caller set it.
    long GetMessage(unsigned int index, std::string& text, bool& translate) const;
};
