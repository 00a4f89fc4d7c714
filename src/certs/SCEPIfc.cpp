/*
 * Keeps the client and agent references and answers every enrolment call the same way: a
 * warning-level debug log line and SCEPIFC_ERROR_NOT_IMPLEMENTED. The request, message or prompt
 * passed in is left as it is.
 */
#include "SCEPIfc.h"

#include "CAppLog.h"
#include "ReturnCodes.h"

SCEPIfc::SCEPIfc(ClientIfcBase& client, AgentIfc& agent) : m_client(client), m_agent(agent) {}

SCEPIfc::~SCEPIfc() = default;

long SCEPIfc::InformAgentLegacyRequest(std::string&)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Certificate enrolment is not available.");
    return SCEPIFC_ERROR_NOT_IMPLEMENTED;
}

long SCEPIfc::ProcessIpcMessage(CIpcMessage*)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Certificate enrolment is not available.");
    return SCEPIFC_ERROR_NOT_IMPLEMENTED;
}

long SCEPIfc::ProcessSCEPInfoFromPrompt(ConnectPromptInfo&)
{
    VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Certificate enrolment is not available.");
    return SCEPIFC_ERROR_NOT_IMPLEMENTED;
}
