/*
 * A thin subclass whose construction and destruction are left entirely to ConnectPromptInfoBase.
 */
#include "ConnectPromptInfo.h"

ConnectPromptInfo::ConnectPromptInfo(std::string defaultSubmitButtonName)
    : ConnectPromptInfoBase(std::move(defaultSubmitButtonName))
{
}

ConnectPromptInfo::~ConnectPromptInfo() {}
