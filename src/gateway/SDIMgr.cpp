#include "SDIMgr.h"

SDIMgr::SDIMgr(ClientIfcBase& client) : m_client(client), m_bAutoRespond(false) {}

SDIMgr::~SDIMgr() {}

long SDIMgr::ProcessPromptData(bool, std::string, std::string, const PromptEntry*, PromptEntry*, std::string&,
                               const ConnectPromptInfo&)
{
    m_bAutoRespond = false;
    return 0;
}

long SDIMgr::ProcessPromptData(bool, const PromptEntry&, const PromptEntry*, PromptEntry*, std::string&,
                               const ConnectPromptInfo&)
{
    m_bAutoRespond = false;
    return 0;
}

long SDIMgr::ProcessInputData(PromptEntry*, const PromptEntry*, const PromptEntry*)
{
    return 0;
}

long SDIMgr::UpdateSDIState(const PromptEntry&)
{
    return 0;
}

void SDIMgr::reset(ResetFlags flags)
{
    if ((flags & RESET_TOKEN_STATE) != 0)
        m_bAutoRespond = false;
    if ((flags & RESET_USER_AND_GROUP) != 0)
        m_group.clear();
}

void SDIMgr::Cancel() {}

bool SDIMgr::IsAuthTypeSDI(const std::string& authType)
{
    return authType == "sdi" || authType == "sdi-via-proxy";
}

bool SDIMgr::IsSDIActive() const
{
    return false;
}
