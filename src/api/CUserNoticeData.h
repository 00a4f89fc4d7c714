// One notice on its way to the API core: a plain text or a catalogued
// message with arguments, its kind and four flags. The message with
// arguments is not owned and must outlive the record.
#pragma once

#include <string>

#include "MessageType.h"

class MsgWithArg;

class CUserNoticeData {
public:
    CUserNoticeData(const std::string& text, MessageType type, bool clearLast, bool force, bool stateMsg,
                    bool sensitive);
    // Empty text; the message (not owned) is translated when queued.
    CUserNoticeData(MsgWithArg& message, MessageType type, bool clearLast, bool force, bool stateMsg,
                    bool sensitive);

    const std::string& getMessage() const { return m_message; }
    // Null for a plain text.
    MsgWithArg* getMsgWithArg() const { return m_msgWithArg; }
    MessageType getType() const { return m_type; }
    void setType(MessageType type) { m_type = type; }
    bool isClearLast() const { return m_clearLast; }
    bool isForce() const { return m_force; }
    bool isStateMsg() const { return m_stateMsg; }
    // Sensitive texts are kept out of the log.
    bool isSensitive() const { return m_sensitive; }

private:
    std::string m_message;
    MsgWithArg* m_msgWithArg;
    MessageType m_type;
    bool m_clearLast;
    bool m_force;
    bool m_stateMsg;
    bool m_sensitive;
};
