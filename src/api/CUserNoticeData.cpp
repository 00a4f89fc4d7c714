/*
 * Builds notice records in one of two forms. A plain-text record stores the text and leaves the
 * message pointer null. A record from a message with arguments only points to that message and
 * leaves the text empty.
 */
#include "CUserNoticeData.h"

CUserNoticeData::CUserNoticeData(const std::string& text, MessageType type, bool clearLast, bool force,
                                 bool stateMsg, bool sensitive)
    : m_message(text),
      m_msgWithArg(nullptr),
      m_type(type),
      m_clearLast(clearLast),
      m_force(force),
      m_stateMsg(stateMsg),
      m_sensitive(sensitive)
{
}

CUserNoticeData::CUserNoticeData(MsgWithArg& message, MessageType type, bool clearLast, bool force,
                                 bool stateMsg, bool sensitive)
    : m_msgWithArg(&message),
      m_type(type),
      m_clearLast(clearLast),
      m_force(force),
      m_stateMsg(stateMsg),
      m_sensitive(sensitive)
{
}
