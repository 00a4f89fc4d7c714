/*
 * Stores a message and its arguments in SecureString wrappers. setMessage builds the new text in a
 * temporary before assigning it, and each addArgument appends a copy to the list that MsgCatalog
 * reads directly.
 */
#include "MsgWithArg.h"

MsgWithArg::MsgWithArg() = default;

MsgWithArg::MsgWithArg(const char* text) : m_message(text) {}

MsgWithArg::~MsgWithArg() = default;

void MsgWithArg::setMessage(const char* text)
{
    SecureString<std::string> replacement(text);
    m_message = replacement;  // wipes the old text first
}

bool MsgWithArg::isMessageEmpty() const
{
    return m_message.length() == 0;
}

const char* MsgWithArg::getMessage() const
{
    return m_message.c_str();
}

void MsgWithArg::addArgument(const char* argument)
{
    m_arguments.emplace_back(argument);
}

void MsgWithArg::addArgument(const std::string& argument)
{
    m_arguments.emplace_back(argument);
}
