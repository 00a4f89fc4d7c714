// The API's end of SCEP certificate enrolment, owned by the API core.
// Still missing: the enrolment itself (the subject name, the challenge and
// import prompts, certificate import and deletion, the agent notification);
// until then every request is logged and answers SCEPIFC_ERROR_NOT_IMPLEMENTED.
#pragma once

#include <string>

class AgentIfc;
class CIpcMessage;
class ClientIfcBase;
class ConnectPromptInfo;

class SCEPIfc {
public:
    // Both references are kept, not owned.
    SCEPIfc(ClientIfcBase& client, AgentIfc& agent);
    ~SCEPIfc();
    SCEPIfc(const SCEPIfc&) = delete;
    SCEPIfc& operator=(const SCEPIfc&) = delete;

    // Asks the agent to run the legacy automatic enrolment for the host;
    // 0 or the failing step's code.
    long InformAgentLegacyRequest(std::string& host);
    // Acts on an enrolment message of the agent (id 27); the message stays
    // the caller's. 0 or the failing step's code.
    long ProcessIpcMessage(CIpcMessage* message);
    // Takes the answers of an enrolment prompt; 0 or the failing step's code.
    long ProcessSCEPInfoFromPrompt(ConnectPromptInfo& prompt);

private:
    ClientIfcBase& m_client;
    AgentIfc& m_agent;
};
