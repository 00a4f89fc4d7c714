/*
 * Serves certificate-enrolment requests from the agent and sends back answers. ProcessIpcMessage()
 * parses each message under the recursive instance lock and dispatches it by kind: status notices,
 * certificate-information requests (days until expiry, or a subject name built from the profile's
 * enrolment settings), import of a received PKCS#12 container, and certificate deletion. Each
 * request replaces m_response, and every later answer is written into that object, so answers
 * always go to the latest request. When user name, CA challenge password or store password is
 * missing, a credentials prompt is posted through the client. A watchdog thread sends a failure
 * answer if the prompt is not answered in time; otherwise ProcessSCEPInfoFromPrompt() resumes the
 * request.
 */
#include "SCEPIfc.h"

#include "AgentIfc.h"
#include "ApiCert.h"
#include "CAppLog.h"
#include "CInstanceSmartPtr.h"
#include "CIpcMessage.h"
#include "CertObj.h"
#include "CertificateEnrollment.h"
#include "ClientIfcBase.h"
#include "ConnectPromptInfo.h"
#include "HostInitSettings.h"
#include "HostProfile.h"
#include "IpcMessageId.h"
#include "MachineIDInfo.h"
#include "MsgCatalog.h"
#include "MsgWithArg.h"
#include "NotifyAgentTlv.h"
#include "OperatingMode.h"
#include "PreferenceMgr.h"
#include "ProfileMgr.h"
#include "PromptEntry.h"
#include "ReturnCodes.h"
#include "SCEPTlv.h"
#include "UserPreferences.h"

namespace {

// Request and answer kinds of the enrolment messages.
const uint32_t kTypeDisplayStatus = 1;
// Also the message type set on the answers that newCertInfoResponse() prepares, deletion answers
// included.
const uint32_t kTypeCertInfo = 2;
// Also the message type set on import answers.
const uint32_t kTypeImport = 3;
const uint32_t kTypeDelete = 5;
// Certificate-information request kinds.
const uint32_t kInfoEnrollmentData = 1;
// Answered with the certificate's days until expiry.
const uint32_t kInfoExpiry = 2;

// Store masks of the import store names.
constexpr unsigned int kAllUserStores = CERT_STORE_MSCAPI_USER | CERT_STORE_MAC | CERT_STORE_NSS |
                                       CERT_STORE_FILE_USER | CERT_STORE_SNAK | CERT_STORE_WINAPP;
// Fails the build if the store flag values change and the combined user mask no longer equals the
// stated value.
static_assert(kAllUserStores == 0x540D, "user import store mask");

// One mutex guards both process-wide settings; they are read by the constructor and by
// armPromptWatchdog().
std::mutex g_settingsLock;
// Read only by the constructor, so a change affects only instances created afterwards.
std::string g_pkcs12Password;  // empty: the default
// Read each time a prompt is armed, so a change takes effect at the next prompt.
std::chrono::milliseconds g_promptAnswerLimit(0);  // zero: the default

}  // namespace

// Used by instances created while SetPkcs12Password() has stored nothing.
const char* const SCEPIfc::DefaultPkcs12Password = "qz7wK";
// Prompt entry names; ProcessSCEPInfoFromPrompt() matches answers by these names.
const std::string SCEPIfc::ChallengePWTag = "challengepw";
const std::string SCEPIfc::CertStorePWTag = "certstorepw";

void SCEPIfc::SetPkcs12Password(const std::string& password)
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    Secret::Reset(g_pkcs12Password);
    // Assigned through c_str(), so the text is cut at its first NUL character: "ab\0cd" is stored
    // as "ab".
    g_pkcs12Password.assign(password.c_str());
}

void SCEPIfc::SetPromptAnswerLimit(std::chrono::milliseconds limit)
{
    std::lock_guard<std::mutex> guard(g_settingsLock);
    // Zero or negative values are stored as zero, which means the default: for example, -5 ms
    // gives the default limit.
    g_promptAnswerLimit = limit.count() > 0 ? limit : std::chrono::milliseconds(0);
}

// No request is pending at first. The result notification id starts at 5, so
// NotifyEnrollmentResult() reports failure unless the id is changed.
SCEPIfc::SCEPIfc(ClientIfcBase& client, AgentIfc& agent)
    : m_client(client),
      m_agent(agent),
      m_response(nullptr),
      m_enrollment(nullptr),
      m_missingData(0),
      m_prompted(false),
      m_promptForChallengePW(false),
      m_resultNotificationId(5),
      m_agentMessageSeen(false),
      m_certAccessControl(0),
      m_stopping(false),
      m_awaitingAnswer(false)
{
    // The settings password is copied under the settings lock into this instance's own container
    // password.
    std::lock_guard<std::mutex> guard(g_settingsLock);
    m_pkcs12Password = Secret(g_pkcs12Password.empty() ? std::string(DefaultPkcs12Password) : g_pkcs12Password);
}

SCEPIfc::~SCEPIfc()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // Set under the instance lock so the watchdog sees it when it wakes.
        m_stopping = true;
    }
    m_wake.notify_all();
    // The thread is joined before m_response is deleted, because promptExpired() on that thread
    // uses it. It is joinable only if a prompt was ever armed.
    if (m_watchdog.joinable())
        m_watchdog.join();
    delete m_response;
    m_response = nullptr;
    wipe(m_pkcs12);
}

void SCEPIfc::wipe(std::vector<unsigned char>& bytes)
{
    // An empty vector's data() may be null, so only a non-empty buffer is zeroed.
    if (!bytes.empty())
        SecureZeroBytes(bytes.data(), bytes.size());
    bytes.clear();
}

// ---- Agent messages ---------------------------------------------------------

long SCEPIfc::ProcessIpcMessage(CIpcMessage* message)
{
    // Rejected before the lock is taken; no answer is sent.
    if (message == nullptr || message->getMessageId() != IPC_MESSAGE_ID_SCEP)
        return SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Set for every message with the right id, even one that fails to parse later.
    m_agentMessageSeen = true;
    long rc = 0;
    // The TLV constructor reports failure through rc.
    SCEPTlv request(rc, *message, IPC_MESSAGE_ID_SCEP);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::SCEPTlv", rc);
        return rc;
    }
    SCEP_TLV_TYPE type = static_cast<SCEP_TLV_TYPE>(0);
    rc = request.GetMessageType(type);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::GetMessageType", rc);
        return rc;
    }
    const char* handler = nullptr;
    switch (static_cast<uint32_t>(type)) {
    case kTypeDisplayStatus:
        handler = "SCEPIfc::handleAgentDisplayStatus";
        rc = handleAgentDisplayStatus(request);
        break;
    case kTypeCertInfo:
        handler = "SCEPIfc::handleAgentCertInfoRequest";
        rc = handleAgentCertInfoRequest(request);
        break;
    case kTypeImport:
        handler = "SCEPIfc::handleAgentImportCert";
        rc = handleAgentImportCert(request);
        break;
    case kTypeDelete:
        handler = "SCEPIfc::handleDeleteCertificate";
        rc = handleDeleteCertificate(request);
        break;
    default:
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown SCEPTlv message type: %d", static_cast<int>(type));
        // An unknown kind gets no answer; only the error is returned.
        return SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    }
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, handler, rc);
    return rc;
}

long SCEPIfc::newResponse(SCEPTlv& request)
{
    // A new request supersedes whatever the previous one still waited for.
    m_awaitingAnswer = false;
    // The previous request can no longer be answered once its response is deleted.
    delete m_response;
    m_response = nullptr;
    long rc = 0;
    // The response is built from the request's response information, which ties the answer to that
    // request.
    SCEPTlv* response = new SCEPTlv(rc, IPC_MESSAGE_ID_SCEP, static_cast<CIpcResponseInfo&>(request));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::SCEPTlv", rc);
        // On failure m_response stays null, so later answers fail with SCEPIFC_ERROR_NULL_POINTER.
        delete response;
        return rc;
    }
    m_response = response;
    return 0;
}

long SCEPIfc::newCertInfoResponse(SCEPTlv& request)
{
    long rc = newResponse(request);
    if (rc != 0)
        return rc;
    rc = m_response->SetMessageType(static_cast<SCEP_TLV_TYPE>(kTypeCertInfo));
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::SetMessageType", rc);
    return rc;
}

long SCEPIfc::handleAgentDisplayStatus(SCEPTlv& request)
{
    SCEP_NOTIFICATION_TYPE id = static_cast<SCEP_NOTIFICATION_TYPE>(0);
    long rc = request.GetNotificationID(id);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::GetNotificationID", rc);
        return rc;
    }
    // The id is narrowed to unsigned short and mapped to text in displayStatus().
    return displayStatus(static_cast<unsigned short>(id));
}

long SCEPIfc::handleAgentCertInfoRequest(SCEPTlv& request)
{
    long rc = newCertInfoResponse(request);
    if (rc != 0)
        return rc;
    // Every failure path ends in sendStatusToAgent() with this status; only a delivered expiry
    // answer replaces it with 0.
    long status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    SCEP_INFO_REQUEST_TYPE infoType = static_cast<SCEP_INFO_REQUEST_TYPE>(0);
    rc = request.GetInfoRequestType(infoType);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::GetInfoRequestType", rc);
    } else if (infoType == kInfoExpiry) {
        std::string thumbprint;
        rc = request.GetCertThumbprint(thumbprint);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::GetCertThumbprint", rc);
        } else {
            CertObj cert(thumbprint, CertTypeClient, false);
            if (cert.GetLastResult() == 0) {
                rc = m_response->SetCertExpiry(static_cast<long>(cert.getDaysUntilExpired()));
                if (rc != 0)
                    VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::SetCertExpiry", rc);
                else
                    status = 0;
            } else {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CertObj::CertObj", cert.GetLastResult());
            }
        }
    } else if (infoType == kInfoEnrollmentData) {
        std::string host;
        std::string profile;
        rc = request.GetSGHost(host);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::GetSGHost", rc);
        } else {
            // A missing profile name only warns; the settings are then looked up by host.
            if (request.GetProfileName(profile) != 0)
                VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "No profile name in the enrollment request.");
            rc = obtainEnrollmentData(host, profile);
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::obtainEnrollmentData", rc);
            } else {
                rc = prepareCertRequest();
                // Success means either the answer was already sent or a prompt is now pending; in
                // the latter case the answer comes from ProcessSCEPInfoFromPrompt() or the
                // watchdog.
                if (rc == 0)
                    return 0;  // answered, or the user is prompted
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::prepareCertRequest", rc);
            }
        }
    }
    return sendStatusToAgent(status);
}

long SCEPIfc::handleAgentImportCert(SCEPTlv& request)
{
    // The previous container is zeroed before the new one is read into the same buffer.
    wipe(m_pkcs12);
    // Read before the new response is created, so on failure no answer is sent and the old
    // response is still current.
    long rc = request.GetP12Data(m_pkcs12);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::GetP12Data", rc);
        return rc;
    }
    rc = newResponse(request);
    if (rc != 0)
        return rc;
    int accessControl = 0;
    rc = request.GetCertAccessControl(accessControl);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::GetCertAccessControl", rc);
        return rc;
    }
    // Stored for the import, although importCert() here builds the store mask only from
    // m_importStore.
    m_certAccessControl = accessControl;
    rc = m_response->SetMessageType(static_cast<SCEP_TLV_TYPE>(kTypeImport));
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::SetMessageType", rc);
    } else {
        // Runs the import at once; a wrong store password instead leaves a prompt pending with
        // nothing answered yet.
        rc = prepareCertImport();
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::prepareCertImport", rc);
    }
    if (rc == 0)
        return 0;
    // Reached only on failures after the response exists; the agent then gets the generic error.
    return sendStatusToAgent(SCEPIFC_ERROR_BAD_IPC_MESSAGE);
}

long SCEPIfc::handleDeleteCertificate(SCEPTlv& request)
{
    long rc = newCertInfoResponse(request);
    if (rc != 0)
        return rc;
    // The agent waits for this answer: it always gets one, with the outcome.
    long status = SCEPIFC_ERROR_BAD_IPC_MESSAGE;
    std::string thumbprint;
    rc = request.GetCertThumbprint(thumbprint);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::GetCertThumbprint", rc);
    } else {
        ApiCert api;
        const unsigned long deleted = api.DeleteCertificate(thumbprint);
        if (deleted != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "ApiCert::DeleteCertificate", static_cast<long>(deleted));
        // The agent receives DeleteCertificate's own result; 0 means deleted.
        status = static_cast<long>(deleted);
    }
    rc = sendStatusToAgent(status);
    // A send failure takes precedence over the delete result.
    return rc != 0 ? rc : status;
}

// ---- Enrolment data -----------------------------------------------------------

long SCEPIfc::obtainEnrollmentData(const std::string& host, const std::string& profile)
{
    CInstanceSmartPtr<PreferenceMgr> preferences(PreferenceMgr::acquireInstance());
    if (!preferences) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::acquireInstance", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    ProfileMgr* profiles = nullptr;
    long rc = static_cast<long>(preferences->getProfileMgr(profiles));
    // A success code with a null pointer is treated as a failure.
    if (rc == 0 && profiles == nullptr)
        rc = PREFERENCEMGR_ERROR_NULL_POINTER;
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getProfileMgr", rc);
        return rc;
    }
    UserPreferences* userFile = nullptr;
    rc = static_cast<long>(preferences->getParsedPreferenceFile(PreferenceScopeUser, userFile));
    if (rc == 0 && userFile == nullptr)
        rc = PREFERENCEMGR_ERROR_NULL_POINTER;
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "PreferenceMgr::getParsedPreferenceFile", rc);
        return rc;
    }

    // Per-request state is reset here: the prompted flag, the challenge password, and the user
    // name, which is taken from the user preference file's default user.
    m_prompted = false;
    m_challengePassword = Secret();
    m_userName = Secret(userFile->getDefaultUser());
    m_gatewayHost = host;

    const bool byProfileFile = !profile.empty();
    // The profile name is the lookup key when given; otherwise the gateway host is used.
    const std::string name = byProfileFile ? profile : host;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Loading HostInitSettings for: %s", name.c_str());
    HostInitSettings* settings = profiles->getHostInitSettings(name, byProfileFile);
    m_enrollment = settings != nullptr ? settings->getCertificateEnrollment() : nullptr;
    if (m_enrollment == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "HostInitSettings::getCertificateEnrollment was NULL");
        return SCEPIFC_ERROR_PROFILE_NOT_CONFIGURED;
    }
    m_importStore = m_enrollment->GetCertImportStore();

    HostProfile* entry = profiles->getHostProfile(host);
    // Only a host entry with a non-empty CA URL overrides the enrolment settings, and then all
    // three values (prompt flag, URL, thumbprint) come from that entry.
    if (entry != nullptr && !entry->getCAURL().empty()) {
        m_promptForChallengePW = entry->getPromptForChallengePW();
        m_caUrl = entry->getCAURL();
        m_caThumbprint = entry->getCAThumbprint();
    } else {
        m_promptForChallengePW = m_enrollment->GetPromptForChallengePW();
        m_caUrl = m_enrollment->GetCAURL();
        m_caThumbprint = m_enrollment->GetCAThumbprint();
    }
    return 0;
}

long SCEPIfc::validateProfileSCEPData()
{
    // Takes the lock because it is called from outside the message path.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_enrollment == nullptr)
        return SCEPIFC_ERROR_PROFILE_NOT_CONFIGURED;
    return m_enrollment->HasSCEPData() ? 0 : SCEPIFC_ERROR_NO_SCEP_DATA;
}

long SCEPIfc::getMachineID()
{
    // A failed call and an empty id are both failures; the id is cleared so the next attempt
    // fetches it again.
    if (!MachineIDInfo::GetMachineID(m_machineId) || m_machineId.empty()) {
        m_machineId.clear();
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "MachineIDInfo::GetMachineID failed");
        return SCEPIFC_ERROR_PROBIX_MACHINE_ID_FAILED;
    }
    return 0;
}

long SCEPIfc::prepareCertRequest()
{
    // The subject name is rebuilt from scratch on every call, including the second pass after the
    // prompt.
    m_enroller.ClearDistName();
    if (m_enrollment == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "NULL SCEP enrollment pointers");
    } else {
        // Missing bits are reset only when settings exist; with no settings the earlier bits are
        // kept.
        m_missingData = 0;
        for (const std::string& item : m_enrollment->GetDNAttrList()) {
            // The attribute may carry the user name: a secret-free copy is
            // not assumed, so the working text is wiped afterwards.
            Secret attribute(item);
            std::string& text = attribute;
            // Only the first occurrence is replaced: "CN=%USER%" with user name "u1" becomes
            // "CN=u1".
            const size_t user = text.find("%USER%");
            if (user != std::string::npos) {
                if (m_userName.length() == 0) {
                    m_missingData |= MISSING_USERNAME;
                    // The attribute is dropped and the loop goes on, so a single prompt can ask
                    // for everything that is missing.
                    continue;
                }
                // 6 is the length of "%USER%".
                text.replace(user, 6, static_cast<const std::string&>(m_userName));
            }
            const size_t machine = text.find("%MACHINEID%");
            if (machine != std::string::npos) {
                // The machine id is fetched once and then kept in m_machineId for later attributes
                // and requests.
                if (m_machineId.empty()) {
                    const long rc = getMachineID();
                    // A machine-id failure answers the agent at once with that error and ends the
                    // request.
                    if (rc != 0)
                        return sendCertInfoRequestResponseToAgent(rc);
                }
                // 11 is the length of "%MACHINEID%".
                text.replace(machine, 11, m_machineId);
            }
            const unsigned long rc = m_enroller.AddDistNameAttribute(text);
            // A rejected attribute is only logged; the subject name goes on without it.
            if (rc != 0)
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertSCEPEnroller::AddDistNameAttribute", static_cast<long>(rc));
        }
    }
    if (m_promptForChallengePW && m_challengePassword.length() == 0)
        m_missingData |= MISSING_CHALLENGE_PW;
    // Nothing missing: a success answer carrying the subject name is sent.
    if (m_missingData == 0)
        return sendCertInfoRequestResponseToAgent(0);
    // Only one prompt per request: if data is still missing on the second pass, the agent gets
    // SCEPIFC_ERROR_INSUFFICIENT_ENROLLMENT_DATA.
    if (!m_prompted) {
        m_prompted = true;
        return promptUserForInfo();
    }
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Failed to obtain required SCEP enrollment data.");
    const long rc = sendCertInfoRequestResponseToAgent(SCEPIFC_ERROR_INSUFFICIENT_ENROLLMENT_DATA);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::sendCertInfoRequestResponseToAgent", rc);
        return sendCertInfoRequestResponseToAgent(rc);
    }
    return 0;
}

long SCEPIfc::promptUserForInfo()
{
    ConnectPromptInfo prompt("");
    prompt.setMessage("");
    // Enrolment mode lasts until endEnrollmentPrompt() or promptExpired() clears it.
    m_client.setOperatingMode(OM_SCEP_ENROLLMENT);
    std::string label;
    std::string message;
    // Exact equality with WANT_STORE_PW selects the store-password prompt; any other value is read
    // bit by bit.
    if (m_missingData != WANT_STORE_PW) {
        if (m_missingData & MISSING_USERNAME) {
            MsgCatalog::getMessage("Username:", label);
            prompt.addPromptEntry(new PromptEntry(PromptEntry::Username, label, Prompt_Input, "", {}));
        }
        if (m_missingData & MISSING_CHALLENGE_PW) {
            MsgCatalog::getMessage("CA Password:", label);
            prompt.addPromptEntry(new PromptEntry(ChallengePWTag, label, Prompt_Password, "", {}));
        }
        MsgCatalog::getMessage("Please enter the required data for enrollment.  If CA Password prompt is present "
                               "enter the Challenge Password required by the CA.",
                               message);
    } else {
        MsgCatalog::getMessage("Store Password:", label);
        prompt.addPromptEntry(new PromptEntry(CertStorePWTag, label, Prompt_Password, "", {}));
        MsgCatalog::getMessage("Please enter your Certificate store password.", message);
    }
    prompt.setMessage(message);
    std::string button;
    MsgCatalog::getMessage("Enroll", button);
    prompt.setSubmitButtonName(button);
    prompt.setConnectPromptType(ConnectPrompt_Credentials);
    // The deadline counts from here; posting the prompt happens after it.
    armPromptWatchdog();
    m_client.setUserPrompt(prompt);
    return 0;
}

long SCEPIfc::ProcessSCEPInfoFromPrompt(ConnectPromptInfo& prompt)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // No request to resume, for example after promptExpired() deleted the response.
    if (m_response == nullptr)
        return SCEPIFC_ERROR_NULL_POINTER;
    if (prompt.getConnectPromptType() != ConnectPrompt_Credentials) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unexpected prompt type");
        return SCEPIFC_ERROR_USER_PROMPT_FAILED;
    }
    // Disarms the watchdog, which then waits again.
    m_awaitingAnswer = false;
    bool storePasswordAnswer = false;
    // Entries are matched by name; null entries and unknown names are skipped.
    for (PromptEntry* entry : prompt.getListPromptEntry()) {
        if (entry == nullptr)
            continue;
        const std::string& name = entry->getPromptName();
        if (name == ChallengePWTag) {
            m_challengePassword = Secret(entry->getTrueValue());
            // The CA password is written into the response at once, even before the subject name
            // is built.
            const long rc = m_response->SetCAPass(m_challengePassword);
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::SetCAPass", rc);
                return rc;
            }
        } else if (name == PromptEntry::Username) {
            m_userName = Secret(entry->getTrueValue());
        } else if (name == CertStorePWTag) {
            m_certStorePassword = Secret(entry->getTrueValue());
            storePasswordAnswer = true;
        }
    }
    long rc = 0;
    // A store-password answer retries the import; otherwise the request is rebuilt with the new
    // values. m_prompted stays true, so a second shortfall fails instead of prompting again.
    if (storePasswordAnswer) {
        rc = ProcessImportCert(true);
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::ProcessImportCert", rc);
    } else {
        rc = prepareCertRequest();
        if (rc != 0)
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::prepareCertRequest", rc);
    }
    return rc;
}

// ---- Import -------------------------------------------------------------------

long SCEPIfc::prepareCertImport()
{
    return ProcessImportCert(true);
}

long SCEPIfc::ProcessImportCert(bool accepted)
{
    long status = 0;
    // A declined import still wipes the container and answers the agent.
    if (!accepted) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_WARNING, "Certificate import was declined");
        status = SCEPIFC_ERROR_IMPORT_DECLINED;
    } else {
        MsgWithArg storing("Certificate Enrollment - Storing Certificate.");
        m_client.notice(storing, MsgType_Info);
        // The container password is this instance's copy, taken when it was constructed.
        status = importCert(m_pkcs12, m_pkcs12Password, m_certStorePassword);
        if (status == 0) {
            MsgWithArg done("Certificate Enrollment - Certificate successfully imported.");
            m_client.notice(done, MsgType_Info);
            VLM_LOG_DEBUG(Logging::IMPORTANCE_INFO, "Certificate import succeeded");
        } else if (status == static_cast<long>(CERTSTORE_ERROR_VERIFY_TOUCHID_NO_PIN_SET)) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::importCert", status);
            MsgWithArg failed("Certificate Enrollment - Certificate import has failed. Please make sure device "
                              "passcode is enabled and try again.");
            m_client.notice(failed, MsgType_Error);
            // The session is disconnected only for this failure.
            m_client.disconnect();
        } else if (status == static_cast<long>(CERTSTORE_ERROR_BAD_PASSWORD)) {
            // The answer follows the user's next attempt.
            m_missingData = WANT_STORE_PW;
            // Returns without wiping or answering: the container is kept for another attempt. This
            // repeats until the password is right or the watchdog expires the prompt.
            return promptUserForInfo();
        } else {
            MsgWithArg failed("Certificate Enrollment - Certificate import has failed.");
            m_client.notice(failed, MsgType_Info);
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::importCert", status);
        }
    }
    // Final answer: the container (with its private key) and the store
    // password are no longer needed.
    wipe(m_pkcs12);
    m_certStorePassword = Secret();
    // The import status goes to the agent; the caller gets only the send result.
    const long rc = sendStatusToAgent(status);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::sendImportCertResponseToAgent", rc);
    return rc;
}

long SCEPIfc::importCert(const std::vector<unsigned char>& pkcs12, std::string& password,
                         std::string& storePassword)
{
    unsigned int mask = 0;
    // "All" and "User" both select every user store; an unknown store name fails before the
    // container is read.
    if (m_importStore == "All" || m_importStore == "User")
        mask = kAllUserStores;
    else if (m_importStore == "UserFirefoxNSS")
        mask = CERT_STORE_NSS;
    else if (m_importStore == "UserPEMFile")
        mask = CERT_STORE_FILE_USER;
    else
        return SCEPIFC_ERROR_IMPORT_FAILED;
    if (pkcs12.empty())
        return SCEPIFC_ERROR_IMPORT_FAILED;
    CertObj* cert = new CertObj(const_cast<unsigned char*>(pkcs12.data()), static_cast<unsigned int>(pkcs12.size()),
                                password, storePassword, mask);
    const long rc = static_cast<long>(cert->GetLastResult());
    if (rc == 0) {
        // On success the certificate object goes to the client and is not deleted here.
        m_client.setEnrollClientCert(cert);
        return 0;
    }
    delete cert;
    // A wrong password is not logged as an error, because it leads to a new prompt.
    if (rc != static_cast<long>(CERTSTORE_ERROR_BAD_PASSWORD))
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CertObj::CertObj", rc);
    return rc;
}

// ---- Answers and notices -------------------------------------------------------

long SCEPIfc::sendSCEPResponseToAgent(SCEPTlv& tlv)
{
    CIpcMessage* message = nullptr;
    long rc = tlv.getIpcMessage(message);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::getIpcMessage", rc);
        return rc;
    }
    if (message == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "SCEPTlv::getIpcMessage return pIpcMessage equal to NULL");
        return SCEPIFC_ERROR_NULL_POINTER;
    }
    rc = m_agent.SendIpcMessageToAgent(*message);
    // The message is destroyed whether or not the send succeeded.
    message->destroyIpcMessage();
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "AgentIfc::SendIpcMessageToAgent", rc);
    return rc;
}

long SCEPIfc::sendCertInfoRequestResponseToAgent(long status)
{
    if (m_response == nullptr)
        return SCEPIFC_ERROR_NULL_POINTER;
    long rc = m_response->SetMessageStatus(status);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::SetMessageStatus", rc);
        return rc;
    }
    // Only a successful answer carries the subject name and CA password; an error answer carries
    // the status alone.
    if (status == 0) {
        std::vector<unsigned char> der;
        const unsigned long named = m_enroller.GetDistNameDER(der);
        if (named != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CCertSCEPEnroller::GetDistNameDER", static_cast<long>(named));
            return static_cast<long>(named);
        }
        rc = m_response->SetDistName(der);
        if (rc != 0) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::SetDistName", rc);
            return rc;
        }
        // The CA password is added only when one was given.
        if (m_challengePassword.length() != 0) {
            rc = m_response->SetCAPass(m_challengePassword);
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::SetCAPass", rc);
                return rc;
            }
        }
    }
    return sendSCEPResponseToAgent(*m_response);
}

long SCEPIfc::sendStatusToAgent(long status)
{
    if (m_response == nullptr)
        return SCEPIFC_ERROR_NULL_POINTER;
    const long rc = m_response->SetMessageStatus(status);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPTlv::SetMessageStatus", rc);
        return rc;
    }
    return sendSCEPResponseToAgent(*m_response);
}

void SCEPIfc::endEnrollmentPrompt()
{
    // Disarms the watchdog and leaves enrolment mode; an armed deadline then never fires.
    m_awaitingAnswer = false;
    m_client.unsetOperatingMode(OM_SCEP_ENROLLMENT);
}

long SCEPIfc::displayStatus(unsigned short id)
{
    const char* text = nullptr;
    switch (id) {
    // Ids 1 and 2 show a notice only and leave the prompt state alone.
    case 1:
        text = "Certificate Enrollment - Initiating, Please Wait.";
        break;
    case 2:
        text = "Certificate Enrollment - Request forwarded.";
        break;
    case 3:
        endEnrollmentPrompt();
        text = "Certificate Enrollment - Certificate Authority auto-approval required. Request failed, contact "
               "administrator.";
        break;
    // Id 4 ends the prompt without a notice.
    case 4:
        endEnrollmentPrompt();
        return 0;
    case 5:
        endEnrollmentPrompt();
        text = "Certificate Enrollment failed.";
        break;
    // Id 6 disconnects without leaving enrolment mode or disarming the watchdog.
    case 6:
        m_client.disconnect();
        return 0;
    // An unknown id still ends the prompt before returning the error.
    default:
        endEnrollmentPrompt();
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Unknown SCEPTlv notification type: %d", static_cast<int>(id));
        return SCEPIFC_ERROR_UNKNOWN_DISPLAY_STATUS;
    }
    MsgWithArg message(text);
    m_client.notice(message, MsgType_Info);
    return 0;
}

void SCEPIfc::NotifyEnrollmentResult()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Uses whatever id is stored; from construction that is 5, the failure notice.
    const long rc = displayStatus(static_cast<unsigned short>(m_resultNotificationId));
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::displayStatus", rc);
}

unsigned short SCEPIfc::mapStatusToNotificationID(long status)
{
    // Success maps to 4 (quiet end), polling not supported to 3 (auto-approval notice), and
    // anything else to 5 (failure notice).
    if (status == 0)
        return 4;
    if (status == static_cast<long>(CERTSCEPENROLLER_ERROR_POLLING_NOT_SUPPORTED))
        return 3;
    return 5;
}

long SCEPIfc::InformAgentLegacyRequest(std::string& scepHostUrl)
{
    long rc = 0;
    // A separate notification message, independent of m_response and of any pending request.
    NotifyAgentTlv notice(rc, IPC_MESSAGE_ID_NAAT_SCEP_INITIATE);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "NotifyAgentTlv::NotifyAgentTlv", rc);
        return rc;
    }
    rc = notice.SetSCEPHostUrl(scepHostUrl);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "NotifyAgentTlv::SetSCEPHostUrl", rc);
        return rc;
    }
    CIpcMessage* message = nullptr;
    rc = notice.getIpcMessage(message);
    if (rc != 0 || message == nullptr) {
        if (rc == 0)
            rc = SCEPIFC_ERROR_NULL_POINTER;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "NotifyAgentTlv::getIpcMessage", rc);
        return rc;
    }
    rc = m_agent.SendIpcMessageToAgent(*message);
    message->destroyIpcMessage();
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "AgentIfc::SendIpcMessageToAgent", rc);
    return rc;
}

// ---- Prompt watchdog -------------------------------------------------------------

void SCEPIfc::armPromptWatchdog()
{
    std::chrono::milliseconds limit;
    {
        std::lock_guard<std::mutex> guard(g_settingsLock);
        // Example: a stored limit of 0 gives DefaultPromptAnswerLimitSeconds * 1000 milliseconds.
        limit = g_promptAnswerLimit.count() > 0 ? g_promptAnswerLimit
                                                : std::chrono::milliseconds(DefaultPromptAnswerLimitSeconds * 1000ULL);
    }
    // Re-arming replaces the deadline, so each new prompt gets a full limit.
    m_answerDeadline = std::chrono::steady_clock::now() + limit;
    m_awaitingAnswer = true;
    // A single thread is started by the first prompt and runs until the destructor.
    if (!m_watchdog.joinable())
        m_watchdog = std::thread(&SCEPIfc::watchdogLoop, this);
    // Wakes the thread so it waits toward the new deadline.
    m_wake.notify_all();
}

void SCEPIfc::watchdogLoop()
{
    // The thread holds the instance lock except while waiting, so expiry never overlaps a message
    // or an answer being handled.
    std::unique_lock<std::recursive_mutex> lock(m_lock);
    while (!m_stopping) {
        if (!m_awaitingAnswer) {
            // Woken only by notify; the loop re-checks the flags after each wake.
            m_wake.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() >= m_answerDeadline) {
            // Runs with the lock held; it clears the armed flag, so the next pass goes back to
            // waiting.
            promptExpired();
            continue;
        }
        // Returns at the deadline or on a notify; a new deadline set meanwhile is picked up on the
        // next pass.
        m_wake.wait_until(lock, m_answerDeadline);
    }
}

void SCEPIfc::promptExpired()
{
    m_awaitingAnswer = false;
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "The enrollment prompt was not answered in time.");
    m_client.unsetOperatingMode(OM_SCEP_ENROLLMENT);
    // A store-password prompt is answered with a plain status; otherwise a certificate-information
    // answer with the error is sent.
    const long rc = m_missingData == WANT_STORE_PW
                        ? sendStatusToAgent(SCEPIFC_ERROR_USER_PROMPT_FAILED)
                        : sendCertInfoRequestResponseToAgent(SCEPIFC_ERROR_USER_PROMPT_FAILED);
    if (rc != 0)
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "SCEPIfc::promptExpired", rc);
    // The request is answered: a late answer from the user finds nothing to answer.
    delete m_response;
    m_response = nullptr;
    // The container and store password are dropped, since this import will not resume.
    wipe(m_pkcs12);
    m_certStorePassword = Secret();
}
