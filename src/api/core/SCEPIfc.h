// The API's end of SCEP certificate enrolment, owned by the API core. The
// agent runs the exchange with the certificate authority and asks this side,
// through enrolment messages (id 27), for the subject name built from the
// client profile, the CA challenge password, the import of the issued
// PKCS#12, the remaining validity or the deletion of a certificate, and for
// status notices. Missing data are asked of the user with one prompt.
//
// Threads: agent messages arrive on the IPC thread, prompt answers on the
// thread that submits them; an internal watchdog thread ends a prompt that
// is not answered in time. One recursive lock serialises them. Results are
// SCEPIFC codes or the failing callee's code, 0 on success.
//
// Secrets (challenge password, user name answer, store password, PKCS#12
// password and data) are wiped when replaced or released and never logged.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CCertSCEPEnroller.h"
#include "SecureString.h"

class AgentIfc;
class CIpcMessage;
class CertificateEnrollment;
class ClientIfcBase;
class ConnectPromptInfo;
class SCEPTlv;

class SCEPIfc {
public:
    // Password with which the agent protects the PKCS#12 of an enrolled
    // certificate. It is the agent's protocol value, not a secret of this
    // program; a deployment whose agent uses another one overrides it with
    // SetPkcs12Password. Defined once, in SCEPIfc.cpp.
    static const char* const DefaultPkcs12Password;
    // Process-wide PKCS#12 password for objects made afterwards; an empty
    // text restores DefaultPkcs12Password. Any thread.
    static void SetPkcs12Password(const std::string& password);

    // How long an outstanding enrolment prompt waits for the user before the
    // agent's request is answered with SCEPIFC_ERROR_USER_PROMPT_FAILED.
    static const unsigned int DefaultPromptAnswerLimitSeconds = 300;
    // Process-wide limit for prompts shown afterwards; zero restores the default.
    static void SetPromptAnswerLimit(std::chrono::milliseconds limit);

    // Prompt entry names of the challenge and certificate-store passwords.
    static const std::string ChallengePWTag;
    static const std::string CertStorePWTag;

    // Both references are kept, not owned; they must outlive this object.
    SCEPIfc(ClientIfcBase& client, AgentIfc& agent);
    // Stops the watchdog, wipes every secret.
    ~SCEPIfc();
    SCEPIfc(const SCEPIfc&) = delete;
    SCEPIfc& operator=(const SCEPIfc&) = delete;

    // Acts on an enrolment message of the agent (id 27); the message stays
    // the caller's. SCEPIFC_ERROR_BAD_IPC_MESSAGE for another id or an
    // unknown request type.
    long ProcessIpcMessage(CIpcMessage* message);
    // Takes the user's answers to the enrolment prompt and answers the
    // agent's waiting request (or prompts once more for a store password).
    // SCEPIFC_ERROR_NULL_POINTER without a waiting request.
    long ProcessSCEPInfoFromPrompt(ConnectPromptInfo& prompt);
    // Asks the agent to run the legacy automatic enrolment for the SCEP host.
    long InformAgentLegacyRequest(std::string& scepHostUrl);
    // Shows the notice of the kept result notification id (5 until changed).
    void NotifyEnrollmentResult();
    // 0 -> 4, CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED -> 3, else 5.
    static unsigned short mapStatusToNotificationID(long status);
    // SCEPIFC_ERROR_PROFILE_NOT_CONFIGURED without enrolment settings,
    // SCEPIFC_ERROR_NO_SCEP_DATA when they hold no SCEP section, else 0.
    long validateProfileSCEPData();

private:
    typedef SecureString<std::string> Secret;

    // Missing-data values.
    static const uint16_t MISSING_USERNAME = 1;
    static const uint16_t MISSING_CHALLENGE_PW = 2;
    static const uint16_t WANT_STORE_PW = 4;

    long handleAgentDisplayStatus(SCEPTlv& request);
    long handleAgentCertInfoRequest(SCEPTlv& request);
    long handleAgentImportCert(SCEPTlv& request);
    long handleDeleteCertificate(SCEPTlv& request);
    // Replaces the kept response by the answer to request.
    long newResponse(SCEPTlv& request);
    // The same, of the certificate-information kind.
    long newCertInfoResponse(SCEPTlv& request);
    long obtainEnrollmentData(const std::string& host, const std::string& profile);
    long prepareCertRequest();
    long promptUserForInfo();
    long ProcessImportCert(bool accepted);
    long prepareCertImport();
    long importCert(const std::vector<unsigned char>& pkcs12, std::string& password, std::string& storePassword);
    long getMachineID();
    long displayStatus(unsigned short id);
    long sendSCEPResponseToAgent(SCEPTlv& tlv);
    long sendCertInfoRequestResponseToAgent(long status);
    // Sets the kept response's status and sends it to the agent.
    long sendStatusToAgent(long status);
    void endEnrollmentPrompt();

    // Watchdog over the outstanding prompt.
    void armPromptWatchdog();
    void watchdogLoop();
    void promptExpired();

    static void wipe(std::vector<unsigned char>& bytes);

    CCertSCEPEnroller m_enroller;
    ClientIfcBase& m_client;
    AgentIfc& m_agent;
    SCEPTlv* m_response;
    CertificateEnrollment* m_enrollment;
    uint16_t m_missingData;
    bool m_prompted;
    Secret m_challengePassword;
    Secret m_userName;
    std::string m_machineId;
    bool m_promptForChallengePW;
    std::string m_gatewayHost;
    Secret m_certStorePassword;
    uint32_t m_resultNotificationId;
    bool m_agentMessageSeen;
    Secret m_pkcs12Password;
    std::vector<unsigned char> m_pkcs12;
    std::string m_importStore;
    std::string m_caUrl;
    std::string m_caThumbprint;
    int m_certAccessControl;

    std::recursive_mutex m_lock;
    std::condition_variable_any m_wake;
    std::thread m_watchdog;
    bool m_stopping;
    bool m_awaitingAnswer;
    std::chrono::steady_clock::time_point m_answerDeadline;
};
