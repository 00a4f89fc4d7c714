// The connection manager: the connection state machine of the client API.
// It takes connect, answer, cancel and disconnect requests from the API core
// and runs them on a thread of its own (execution context 2, "Connection
// Manager"), one gateway exchange at a time: requests become ids on an event
// queue that the thread drains.
//
// Threads: the request operations (connectRequest, userResponse,
// cancelUserAuth, Disconnect, SetInboundIpcMessage, the flag and host
// accessors) may be called from any thread; everything else runs on the
// manager's thread, or on the caller's thread when the application does not
// use the event model. The event queue, the request flags, the hosts, groups,
// the backup-server list, the inbound IPC queue and both timers are touched
// only under m_stateLock (a recursive lock).
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AgentConnectRequestType.h"
#include "AgentIfc.h"
#include "AggAuth.h"
#include "ApiCert.h"
#include "ApiRunnable.h"
#include "CManualLock.h"
#include "CertificateTypes.h"
#include "ClientIfcBase.h"
#include "ConnectIfc.h"
#include "ConnectIfcData.h"
#include "ConnectPromptInfo.h"
#include "ConnectPromptType.h"
#include "ITimerCB.h"
#include "LocalRequest.h"
#include "SecureString.h"
#include "VPNDisconnectReason.h"
#include "VpnAgentTypes.h"
#include "XmlAggAuthWriter.h"

class CCEvent;
class CExecutionContext;
class CIPAddr;
class CIpcMessage;
class CPublicProxies;
class CTimer;
class CertObj;
class ClientIfcBase;
class HostProfile;
class MsgWithArg;
class NVAttributes;
class PreferenceMgr;
class ProfileMgr;
class PromptEntry;
class ProxyIfc;
class SDIMgr;
class UserAuthenticationTlv;
class UserPreferences;
class XmlAggAuthMgr;
class XmlElement;
class XmlIfcMgr;

// Why a server certificate needs the user's decision (one value per
// confirm-reason bit that has one).
enum CertConfirmReason : uint32_t {
    CertConfirmReason_Default = 0,
    CertConfirmReason_NameMismatch = 1,
    CertConfirmReason_Expired = 2,
    CertConfirmReason_NotYetValid = 3,
    CertConfirmReason_Untrusted = 4,
    CertConfirmReason_WrongPurpose = 5,
    CertConfirmReason_Revoked = 6,
    CertConfirmReason_Malformed = 7,
    CertConfirmReason_NotFips = 8,
    CertConfirmReason_InvalidDate = 9,
    CertConfirmReason_Bit12 = 10,
    CertConfirmReason_Bit13 = 11,
};

// What the posture library reports to its state callback.
struct pxd_state {
    uint32_t state;
    uint32_t messageKind;
    char message[1];  // NUL-terminated, stored inline
};

class ConnectMgr : public ApiRunnable, public IConnectIfcCB, private ITimerCB {
public:
    // Ids of the event queue.
    enum class ConnectEventId : uint32_t {
        Connect = 0,
        UserResponse = 1,
        Disconnected = 2,
        StopEventLoop = 3,
        IpcMessage = 4,
        CancelAuth = 6,
        NextIkev2BackupHost = 7,
        ConnectWithoutNotify = 9,
        AuthPoll = 11,
        NoEvent = 12,
    };

    // The yes/no question the application is answering: an answer is taken
    // only for the question it was given to.
    enum class UserQuestion : uint32_t {
        None = 0,
        Banner = 1,
        PreConnectReminder = 2,
        CertBlocked = 3,
        CertWarning = 4,
        SsoLogout = 5,
    };

    // Answers on their way to the request composer; every value is wiped
    // before the list is freed.
    class CredentialList : public AggAuth::AnswerList {
    public:
        CredentialList() {}
        virtual ~CredentialList();
        // Wipes every value and empties the list.
        void wipe();
    };

    // Details of an IKEv2 connection, from the agent's auth-complete request.
    struct IKE_CONNECTION_INFO {
        std::string authToken;
        std::string authId;
        std::string profileUri;
        std::string profileHash;
        std::vector<unsigned char> authData;
        void clear();
    };

    typedef int (*PxdInitFn)();
    typedef int (*PxdSetArgFn)(int id, const void* value);
    typedef int (*PxdPreloginFn)();
    typedef int (*PxdRunFn)();
    typedef void (*PxdFreeFn)();

    // ---- Construction, thread and queue ----------------------------------

    // Both are kept, not owned; the API core owns the manager. Acquires
    // execution context 2 (which the API core creates first) and puts both
    // timers on its timer list. The thread is not started here.
    ConnectMgr(ClientIfcBase& client, AgentIfc& agent);
    // Call only after the thread has been joined.
    ~ConnectMgr() override;
    ConnectMgr(const ConnectMgr&) = delete;
    ConnectMgr& operator=(const ConnectMgr&) = delete;

    // The thread body: drains the queue until StopEventLoop, the end of the
    // agent IPC thread, or a failed start.
    void run() override;
    // Waits at most 8000 ms for run() to start; 0, the wait's failure code,
    // or CONNECTMGR_ERROR_BAD_HANDLE when there is no start event (already
    // waited for). Deletes the start event in every case.
    long WaitForConnectThreadToStart();
    // Wakes every wait of the thread and queues StopEventLoop at the front.
    // Connect requests queued after this are dropped. Any thread.
    void stopEventLoop();
    // Under m_stateLock: replaces the connect event; 0 or the event's code.
    long createConnectEvent();
    // Under m_stateLock: appends the id (StopEventLoop at the front) and
    // wakes the thread. False without a connect event (thread not running
    // or ended) or, for connect ids, after a stop; a refused connect clears
    // the connect-request-active flag.
    bool activateConnectEvent(ConnectEventId id);
    // Under m_stateLock: removes and returns the first id; NoEvent when empty.
    ConnectEventId getNextConnectEventId();
    bool hasConnectEvent();
    // Timer callback (manager thread): id 0 queues AuthPoll, id 1 cancels the
    // unanswered prompt, others are logged and ignored.
    void OnTimerExpired(void* context, unsigned long timerId) override;
    // "vg", "gc", "tc" or "mc" by the API object's operating mode.
    std::string getInvokedByCode();

    // ---- Request flags ----------------------------------------------------

    bool isConnectRequestActive();
    // Setting true also clears the auth-cancelled flag.
    void setConnectRequestActive(bool active);
    bool isConnectRequestCleanup();
    void setConnectRequestCleanup(bool cleanup);
    bool isConnectRequestFailed();
    void setConnectRequestFailed(bool failed);
    bool isQuarantinedReconnect();
    void SetQuarantinedReconnect(bool reconnect);
    bool isLastConnectType(ConnectPromptType type);
    void setLastConnectType(ConnectPromptType type);
    // True while the aggregate-auth flag text of m_aggAuth is non-empty.
    bool isAggAuthEnabled() const;
    bool isAuthCancelled();
    void setAuthCancelled(bool cancelled);
    void SetConnectFailureReasonFromAgent(CONNECT_FAILURE_REASON reason);

    // ---- Connect road -----------------------------------------------------

    // Accepts a connect request: with useEventThread it is queued (Connect
    // with notifyAgent, else ConnectWithoutNotify), else run at once. False
    // when refused (another request is active, or the thread refuses).
    // groupListOnly is given by the API's requests: true for one that only
    // lists the groups, which never hands a tunnel to the agent (see
    // endGroupListRequest); the manager's own requests again for the same
    // attempt leave it out and keep the attempt's.
    bool connectRequest(std::string host, bool useEventThread, bool notifyAgent,
                        std::optional<bool> groupListOnly = std::nullopt);
    // Whether the attempt only lists the groups. Any thread.
    bool isGroupListRequest();
    // How the last group-list request ended without a list, before any
    // tunnel (see endGroupListRequest). Any thread.
    ClientIfcBase::GroupListEnd getGroupListRequestEnd();
    bool canConnect();
    long initiateConnect(const std::string& host, bool notifyAgent);
    long setConnectionData(const std::string& host);
    bool connectNeedsDelay(const std::string& host);
    // The SSL road; false when the attempt failed.
    bool connect(const std::string& host, bool notifyAgent, AGGAUTH_VERSION version);
    long doConnectIfcConnect(bool sendOnly);
    void setProtocolSettings(const std::string& host);
    void getConvertedHost(std::string& profileKey);
    // The gateway exchange, created on first use; null on failure. Owned.
    ConnectIfc* getConnectIfc();
    std::string getActiveProfile();
    // Borrowed from the preference manager; null when not loaded.
    ProfileMgr* getProfileMgr();
    UserPreferences* getUserPreferences();
    UserPreferences* getGlobalPreferences();
    void resetConnection(bool clearErrorShownMode);
    long resetConnectMgr();
    void cleanAfterConnect();
    // Keeps a copy of the user's proxy settings in the record.
    void setProxyCredentials(const ProxyIfc& proxy);

    // ---- Hosts, groups and backup servers ----------------------------------

    std::string getConnectHost();
    std::string GetConnectHostCurrent();
    std::string getConnectHostFqdn();
    std::string getConnectGroup();
    std::string getAggAuthCachedConnectGroup();
    // Sets both the connect host and the current host.
    void SetConnectHost(const std::string& host);
    void setConnectHostCurrent(const std::string& host);
    void SetConnectHostFqdn(const std::string& fqdn);
    void setConnectGroup(const std::string& group);
    void setAggAuthCachedConnectGroup(const std::string& group);
    // Rebuilds the backup-server list from the host's profile entry (or the
    // profile's initialisation settings) and the automatic gateway selection.
    void setBackupHostList(const std::string& host);
    // Removes and returns the first backup server; empty when none is left.
    std::string getNextBackupServer();
    // Whether a backup server is left. Any thread.
    bool hasBackupServers();
    // CONNECTMGR_ERROR_NO_BACKUP_HOSTS with an empty list; with
    // usingEventModel queues NextIkev2BackupHost, else connects at once.
    long AttemptBackupServers(bool usingEventModel);
    void showBackupServerAttemptMsg(const std::string& failedHost, const std::string& backupHost);
    // The "group-select" and "group-access" texts of the init document.
    void getGroupInfo(std::string& groupSelect, std::string& groupAccess, bool useCached);
    // The user picked another group while authenticating: reconnects with it.
    // CONNECTMGR_ERROR_UNEXPECTED without aggregate authentication.
    long setNewTunnelGroup(const std::string& group);
    // Tells the agent of the failed or cancelled attempt, by m_connectFailureKind.
    long HandleConnectFailures(const std::string& hostAddress);
    void showConnectError(const std::string& text, bool critical);
    // The information text (when not empty) first, then the text as an error
    // or, with asWarning, as a warning.
    void errorNotice(const std::string& text, bool asWarning, const std::string& information = std::string());
    void errorNotice(MsgWithArg& message, bool asWarning, const std::string& information = std::string());
    void showPreConnectMessage();

    // ---- Gateway replies ----------------------------------------------------

    // One gateway reply acted on; false when the attempt failed.
    bool processIfcData();
    bool processResponseStringFromSG(const std::string& response, ConnectPromptInfo& prompt, std::string& request,
                                     bool& attachClientCert, bool& attachSecondCert);

private:
    // What the steps of processIfcData share: the prompt being built, the
    // failure text and its weight, the answer so far, whether a sign-on is
    // polled (and errors were made quiet for it), the response type acted on.
    struct IfcReplyState {
        explicit IfcReplyState(const std::string& submitName) : prompt(submitName) {}
        ConnectPromptInfo prompt;
        std::string errorText;
        bool critical = false;
        bool result = false;
        bool setErrorSuppressed = false;
        bool polling = false;
        bool treatAsCertRequest = false;
        int32_t type = 0;
    };
    // The steps of processIfcData, in order. A step that returns an optional
    // ends the reply with its value, or leaves it to the next step (empty).
    // The body, by content type.
    void readReplyBody(IfcReplyState& state);
    // A gateway that cannot read version 2 gets version 1: true when the
    // request is repeated with it.
    bool fallBackToAggAuthVersion1(const IfcReplyState& state);
    // Polling stays quiet.
    void quietWhilePolling(IfcReplyState& state);
    // An answer whose content the road cannot use. A failed exchange brought
    // no content: its own action reports it.
    void refuseUnusableContent(IfcReplyState& state);
    // The response type's action.
    void actOnResponseType(IfcReplyState& state);
    // Failure notice, success, or what the response type asks for.
    std::optional<bool> reportReplyOutcome(IfcReplyState& state);
    // Under the state lock: the sign-on status is asked again in a few seconds.
    void restartAuthPoll();
    // Authenticated: banner, then the tunnel.
    std::optional<bool> startTunnelOnceAuthenticated(IfcReplyState& state);
    // The end of a group-list request without a list, recorded as why: the
    // request is no longer active and the state goes back to Disconnected;
    // no start parameters. After a sign-on (SignedOn) the session is logged
    // out as a cancel does and the agent is told the connect is cancelled;
    // for an IPsec host (OverIpsec) neither was contacted.
    void endGroupListRequest(ClientIfcBase::GroupListEnd why);
    // Posture assessment asked for by the reply.
    std::optional<bool> startRequestedPosture(IfcReplyState& state);
    // The prompt for the user; the reply's answer.
    bool promptUserForReply(IfcReplyState& state, bool macOs1010);
    // Returns value, lifting the quiet that polling set for this reply.
    bool finishReply(const IfcReplyState& state, bool value);

    // The documents of processResponseStringFromSG, each read into the
    // prompt and the next request.
    // Without aggregate authentication: a plain form page.
    bool readPlainFormReply(const std::string& response, ConnectPromptInfo& prompt);
    // An auth-request: the services port, the idle time-out, posture, a
    // certificate request, or the form.
    bool readAuthRequest(XmlAggAuthMgr& reply, const std::string& response, ConnectPromptInfo& prompt,
                         std::string& request, bool& attachClientCert, bool& attachSecondCert);
    // Two client certificates asked for: the reply that carries them, or the
    // report that none is left.
    bool answerMultiCertRequest(XmlAggAuthMgr& reply, const std::string& response, ConnectPromptInfo& prompt,
                                std::string& request, bool& attachClientCert, bool& attachSecondCert);
    // A complete document: the session cookie, the package area, the
    // acknowledgement.
    bool readCompleteReply(XmlAggAuthMgr& reply, ConnectPromptInfo& prompt, std::string& request);

public:

    // ---- Connect-host notification and agent-assisted connect ---------------

    long NotifyAgentOfConnectHostCB(const std::string& host, bool determineProxy) override;
    long processNotifyAgentConnectResponse(bool determineProxy);
    long NotifyAgentOfAcceptableServerCert(const CIPAddr& address) override;
    std::string GetCaptivePortalDetectedMsg() override;
    long connectViaAgent(AgentConnectRequestType requestType);
    bool certNeedsAgentConnect(CertObj* cert);
    bool certAgentConnectAllowed();

    // ---- Tunnel initiation and disconnect -----------------------------------

    long initiateTunnel();
    long createTunnelInitiationCompletionEvent();
    void deleteTunnelInitiationCompletionEvent();
    // Signals the tunnel-initiation wait when one exists; 0 without one.
    long activateTunnelInitiationCompletionEvent();
    // Ends the current connect request (queues Disconnected with
    // usingEventModel). Returns 0.
    long setConnectRequestComplete(bool usingEventModel);
    long notifyAgentConnectFailed(const std::string& host, bool cancelled);
    long Disconnect(VPNDisconnectReason reason);
    void setVpnDisconnectReason(VPNDisconnectReason reason);
    // Returns the stored reason and resets it to 0.
    VPNDisconnectReason getVpnDisconnectReason();
    long bannerRequest(const std::string& banner, bool unused);

    // ---- Profile synchronisation ---------------------------------------------

    long getProfileConfiguredOnSG(std::string& profile, std::string& hash, std::string& url);
    long verifyProfileHash(const std::string& profile, const std::string& hash);
    long verifyAndSync(const std::string& unused, const std::string& profile, const std::string& hash);
    long reloadPreferencesAfterUpdates(const std::string& profile, const std::string& host, HostProfile& hostProfile);
    void handleClientServicesPort(const std::string& port);
    long synchronizeProfile();
    long getServerCertHashFromSGConfig(std::string& hash);

    // ---- Gateway forms to prompts --------------------------------------------

    // Parses one plain form page into parser; 0 or the parser's code.
    unsigned long processXml(XmlIfcMgr& parser, const std::string& xml);
    // Fills prompt from the parser's element list; true when the prompt set
    // is worth showing, false when the form was refused or is empty of sense.
    bool setPromptAttributes(XmlIfcMgr& parser, ConnectPromptInfo& prompt);

private:
    // Steps of setPromptAttributes, one kind of form element each, on the
    // working state of one form.
    struct FormRun;
    // Banner: an entry titled by the page kind, or a system-PIN page's message; after success the post-login banner.
    void addFormBanner(XmlElement* element, FormRun& run, ConnectPromptInfo& prompt);
    // Posture: the token and ticket, unless the token is verified or posture is under way.
    void takeFormPostureToken(NVAttributes& attributes);
    // Posture for this platform: the stub and start addresses, unless the token is verified.
    void takeFormPostureDownloads(NVAttributes& attributes);
    // Authentication step: its id, the page kinds it marks, and its type.
    static void noteFormAuthStep(NVAttributes& attributes, FormRun& run);
    // Form: the action as the record's location, the method as its operation; false (form refused) on another method.
    bool takeFormTarget(NVAttributes& attributes);
    // Local certificate authority: offered for enrolment when enabled and plain HTTP is allowed.
    void takeFormCertificateAuthority(NVAttributes& attributes, ConnectPromptInfo& prompt);
    // Single sign-on data into the record; false when the element carries none.
    bool takeFormSignOnData(const std::string& name, XmlElement* element, ConnectPromptInfo& prompt);
    // Error or message: the prompt's message or a banner; an error also becomes the authentication error.
    void takeFormErrorOrMessage(const std::string& name, XmlElement* element, NVAttributes& attributes,
                                FormRun& run, ConnectPromptInfo& prompt);
    // Lists: one option of the open list, with the attributes of its group.
    void addFormListOption(XmlElement* element, NVAttributes& attributes, FormRun& run);
    // Lists: a selection opens a list; false (form refused) when its label is unknown.
    bool openFormList(XmlElement* element, NVAttributes& attributes, FormRun& run);
    // Typed fields: text, password and sign-on entries, hidden fields, radio buttons; false when the form is refused.
    bool addFormTypedField(XmlElement* element, NVAttributes& attributes, FormRun& run, ConnectPromptInfo& prompt);
    // End stage: the pending list, remembered values, tunnel group, gateway error and token pages; prompt.valid().
    bool finishFormPrompt(FormRun& run, ConnectPromptInfo& prompt);

public:
    // The element's text with "<BR>" as CR, translated and formatted with
    // its "paramN" attributes as arguments (never as a format).
    std::string translateElement(XmlElement* element);
    std::string translateElement(XmlElement* element, MsgWithArg& message);
    std::string& getAttribute(NVAttributes& attributes, XmlElement* element, std::string& out,
                              const std::string& name);
    std::string& getNameAttribute(NVAttributes& attributes, XmlElement* element, std::string& out);
    // The default label of the element's "name"; empty (logged) when unknown.
    std::string& getLabelAttribute(NVAttributes& attributes, XmlElement* element, std::string& out);
    void copySDIAttributes(ConnectPromptInfo& from, ConnectPromptInfo& to, bool addMissing);

    // ---- Automatic preferences ------------------------------------------------

    // Offers the remembered user names and group in the enabled entries,
    // as the local policy allows.
    void getAutomaticPreferences(UserPreferences& preferences, ConnectPromptInfo& prompt);
    // Remembers the enabled entries' user names and group.
    void setAutomaticPreferences(UserPreferences& preferences, ConnectPromptInfo& prompt);

    // ---- User responses --------------------------------------------------------

    // The application answered the current prompt set: queued with
    // usingEventModel, else sent on the calling thread.
    void userResponse(bool usingEventModel);
    void sendResponse(ConnectPromptInfo& prompt, bool automatic);
    void generateResponse(ConnectIfcData& data, ConnectPromptInfo& prompt);
    // New-password and new-PIN rules; a failure is shown to the user.
    bool userInputValid(const CredentialList& answers);
    static void getAuthErrInfoFromUserResponseError(UserResponseError error, std::string& message, int& code);
    // Waits for the answer to a banner or certificate question; ends at once
    // when the answer is there, when the loop is stopped, or refuses when
    // the events are shut down.
    long waitForUserResponse();
    // The question about to be handed to the application; the next
    // waitForUserResponse waits for its answer only.
    void setPendingUserQuestion(UserQuestion question);
    long createUserResponseEvent();
    void deleteUserResponseEvent();
    // The application answered: the untyped form answers whatever question
    // is pending; the typed form only the question of that kind (a late
    // answer to an earlier question is dropped). Any thread.
    void activateUserResponseEvent();
    void activateUserResponseEvent(UserQuestion answered);
    // False once stored credentials were submitted without the user for the
    // current form: after a refusal the user is asked instead.
    bool mayAnswerAutomatically();
    // Once per connect request; queued with usingEventModel.
    long cancelUserAuth(bool usingEventModel);
    // Starts the idle timer for a prompt handed to the application.
    void onUserPromptRequested(ConnectPromptInfo& prompt);
    long cancelAuthIdleTimer();

    // ---- Browser sign-on and polling --------------------------------------------

    long generateSsoSessionId();
    long generateSsoSessionIdHash();
    std::string getSsoLoginUrl(ConnectPromptInfo& prompt);
    std::string getSsoLogoutUrl();
    long launchDefaultBrowser(const std::string& url);
    long resendAuthPollRequest();
    void handleSsoLogout();
    void setExternalSSOLogoutUrlFromAgent(const std::string& url);
    void cleanupSsoData();

    // ---- Logout and authentication errors ----------------------------------------

    long requestLogout(const std::string& reason);
    long sendAggAuthLogout(const std::string& reason);
    void processAuthError(const std::string& errorId, const std::string& errorMessage, const std::string& url,
                          bool& tokenCondition, ConnectPromptInfo& prompt);

    // ---- Posture assessment ---------------------------------------------------------

    bool processPXDData();
    bool launchPXDStub();
    std::string getPXDCacheDir();
    std::string getPxdUpdateTextPath();
    std::string getPXDInstalledVersion();
    long getPXDAvailableVersion(std::string& version);
    std::string getPxdDllFileInformation();
    bool useCachedPXDStub(std::string availableVersion, std::string fileName);
    bool launchCachedPXDStub(const std::string& fileName);
    bool launchRemotePXDStub(const std::string& availableVersion, const std::string& fileName);
    bool doPxdLaunch(const std::string& path);
    bool doPxdApiLaunch(const std::string& path);
    bool doPXDStubLaunch(const std::string& path);
    std::string buildPXDStubCmdLine();
    void freePxdApi(const std::string& reason);
    static void handlePxdApiStateCB(void* context, pxd_state* state);
    bool bypassPXDVerification();
    std::string logAndRetreivePXDOrProbixErrorText();
    void Split(std::string& text, std::string& delimiters, std::vector<std::string>& pieces);

    // ---- Downloader ---------------------------------------------------------------------

    long launchDownloader();
    bool useCachedDownloader();
    unsigned int launchCachedDownloader();
    long launchRemoteDownloader(unsigned int& exitCode);
    std::string buildDownloaderCmdLine(bool cachedDownloader);
    CCEvent* getCancelWaitEvent();
    void deleteCancelWaitEvent();
    void setCancelWaitEvent();
    long processDnldrArgsRequest(const CIpcMessage& request);

    // ---- Client certificates ---------------------------------------------------------------

    void resetCertRegistration(const std::string& host);
    void setClientCertList(const std::list<CertObj*>& certs);
    CertObj* nextClientCert(bool consume);
    CertObj* getNextClientCert();
    CertObj* peekNextClientCert();
    void getCertForSslProtocol(ConnectPromptInfo& prompt);
    void getCertForIpsecProtocol();
    CertObj* getNextAggAuthClientCert();
    void certAuthHasFailed(ConnectPromptInfo& prompt);
    void certAuthHasFailed(ConnectPromptInfo& prompt, std::string& request);
    void setConnectionDataCertificatePins(HostProfile& hostProfile);
    std::string getClientAuthCertHash();
    static long getHashAlgorithmType(const std::string& elementName, eHashAlg& algorithm);
    long getHashAlgorithmString(std::string& name);
    bool setMultiClientCertRequestMessageData(const std::string& request, XmlAggAuthMgr& reply);
    long createMultiCertAuthReplyXML(CertObj* secondCert, std::string& document);
    static std::string getMultiClientCertStoreId(uint32_t storeType);
    void promptForCertPassword();
    ConnectPromptInfo getCertPasswordRequestPrompts(bool import);
    bool getUserCertSelectPrompt();

    // ---- Certificate enrolment, expiry and import -------------------------------------------

    bool isCertExpiringWithinThreshold(CertObj* cert, int64_t& days);
    void warnClientCertExpiry(CertObj* cert);
    bool displayGetCertFromExpirationThreshold();
    bool needsCertEnrollment();
    bool isConnectHostAGroupURL();
    bool ShouldAutoSCEPEnroll(bool clearDefaultGroup);
    void updateConnectPromptForManualSCEP(const std::string& host, ConnectPromptInfo& prompt);
    void processCertImport(bool flag);
    // Takes the object over and deletes it; null is ignored.
    void setEnrollClientCert(CertObj* cert);

    // ---- Server certificate decisions ---------------------------------------------------------

    long OnPeerCertVerificationError(const std::string& host, unsigned int confirmReasons,
                                     const std::vector<unsigned char>& certificateDER) override;
    long verifyServerCert(const std::string& host, const std::vector<unsigned char>& certificate,
                          eCertContextID context, unsigned int& confirmReasons);
    long askUserVerifyCert(const std::string& host, const std::vector<unsigned char>& certificate,
                           unsigned int confirmReasons, bool importAllowed, bool& accepted, bool& import);
    long showServerCertBlockedError(const std::string& host);
    long importServerCert(const std::vector<unsigned char>& certificate);
    static const std::map<unsigned int, CertConfirmReason>& createCertConfirmEnumMap();
    static std::list<CertConfirmReason> GetCertConfirmReasonEnums(unsigned int confirmReasons);
    bool showLinuxCertWarning();
    void ShowUserLinuxCertWarning(bool flag);

    // ---- Agent requests during the connection -------------------------------------------------

    // Keeps a copy of the message (the caller keeps its own) for the thread
    // or answers it at once; GLOBAL_ERROR_NULL_POINTER for null.
    long SetInboundIpcMessage(CIpcMessage* message, bool usingEventModel);
    bool shouldSendToThread(CIpcMessage* message);
    long addIpcMessage(CIpcMessage* message);
    bool isIpcMsgQueueEmpty();
    // The front message, now the caller's (null when empty); returns 0.
    long getAndClearIpcMessage(CIpcMessage*& message);
    long processCachedIpcMessages();
    long processIpcMessage(CIpcMessage* message);
    long processUserAuthenticationIpcMessage(CIpcMessage* message);
    long processAggAuthRequest(UserAuthenticationTlv& request);
    long processEapCredentials(UserAuthenticationTlv& request);
    long processCertThumbprintRequest(UserAuthenticationTlv& request);
    long processAggAuthCertThumbprintRequest(UserAuthenticationTlv& request);
    long processCertSigningRequest(UserAuthenticationTlv& request);
    long processAuthCompleteRequest(UserAuthenticationTlv& request);
    long processServerCertRequest(UserAuthenticationTlv& request);
    long handleCertSigningRequest();
    long sendAggAuthResponseToAgent(const std::string& reply, bool certRequested, bool bannerAccepted,
                                    bool secondCertRequested);
    long sendCertThumbprintResponseToAgent(CertObj* cert, bool aggAuthCert);
    long sendCertThumbprintFailureResponseToAgent(long status, bool aggAuthCert);
    long sendCertSigningResponseToAgent(const std::vector<unsigned char>& signature, CertObj* cert);
    long sendCertSigningFailureResponseToAgent(long status);
    long sendAuthCompleteResponseToAgent(long status);
    long sendServerCertResponseToAgent(long status);
    long sendUserAuthenticationTlvToAgent(UserAuthenticationTlv& answer);
    long processRedirectIpcMessage(CIpcMessage* message);
    long processWarnCertExpiryIpcMessage(CIpcMessage* message);

    // ---- IKEv2 connection and EAP ----------------------------------------------------------------

    long connectIkev2(const std::string& host, bool isBackupHost, bool notifyAgent);
    long connectToNextIkev2BackupHost();
    long processResponseStringFromSGIkev2(const std::string& document, std::string& reply, bool& certRequested,
                                          bool& bannerAccepted, bool& secondCertRequested);
    long setPromptAttributeEap(const std::string& message, const std::string& identityName,
                               const std::string& passwordName, const std::string& verifyPasswordName,
                               ConnectPromptInfo& prompt);
    bool userInputValidEap(ConnectPromptInfo& prompt);
    void generateResponseIkev2(ConnectPromptInfo& prompt);
    long sendEapCredentialsResponseToAgent(const std::string& identity, const std::string& password);
    void sendResponseIkev2(ConnectPromptInfo& prompt);

    // ---- Form vocabulary ----------------------------------------------------------------------------

    static const std::string FormTag, InputTag, SelectTag, OptionTag, AuthTag, ErrorTag, MessageTag, CaTag, PXDTag,
        PXDMacTag, SsoLoginTag, SsoLogoutTag, SsoHashAlgorithmTag, SsoV2LoginTag, SsoV2LoginFinalTag, SsoV2LogoutTag,
        SsoV2LogoutFinalTag, SsoV2TokenCookieNameTag, SsoV2ErrorCookieNameTag, SsoV2BrowserModeTag;
    static const std::string ActionTag, MethodTag, IdTag, TypeTag, LabelTag, ValueTag, NameTag, StatusTag, HrefTag,
        TokenTag, TicketTag, StubUrlTag, StartUrlTag, UriTag;
    static const std::string GetTag, PostTag, SubmitTag, ContinueTag, EnabledTag, SuccessTag, SyspinTag, PswdExpTag,
        CertEnrollTag, ChallengeTag, Pin, PswdNewTag, NextPasscodeTag, NextTokenCodeTag, UserPinTag, TextTag,
        PasswordTag, SSOTokenTag, HiddenTag, RadioTag;
    static const std::string SecondaryPasswordTag, CertStorePswdTag, PxdTokenTag, SsoSessionTag,
        HashAlgorithmSha256Element, HashAlgorithmSha384Element, HashAlgorithmSha512Element, EmptyString;
    static const std::string PXDLinuxTag, PXDWinCETag, ChallengePWTag;

    // Process-wide posture library (one per process).
    static void* sm_PXDMod;
    static PxdInitFn sm_pxd_init;
    static PxdSetArgFn sm_pxd_setarg;
    static PxdPreloginFn sm_pxd_prelogin;
    static PxdRunFn sm_pxd_run;
    static PxdFreeFn sm_pxd_free;
    static std::map<unsigned int, CertConfirmReason> sm_certConfirmEnumMap;

    // ---- Members (read and written directly where no accessor exists) ------------------------------

    CTimer* m_pAuthPollTimer;
    ClientIfcBase& m_clientIfc;
    AgentIfc& m_agentIfc;
    ConnectIfc* m_pConnectIfc;
    SDIMgr* m_pSDIMgr;
    ConnectIfcData m_connectIfcData;
    CPublicProxies* m_pPublicProxies;
    AggAuth m_aggAuth;
    ApiCert m_apiCert;
    bool m_bCertAuthFailedThisConnect;
    LocalRequest* m_pLocalRequest;
    ConnectPromptInfo m_connectPromptInfo;
    SecureString<std::string> m_postAuthBanner;
    std::string m_connectHost;
    std::string m_connectGroup;
    std::string m_aggAuthCachedConnectGroup;
    std::string m_connectHostFqdn;
    std::string m_lastFailedConnectHost;
    std::string m_connectHostCurrent;
    std::list<CertObj*> m_clientCertList;
    // Guarded by m_stateLock (tests on one thread may fill it directly).
    std::list<std::string> m_backupHostList;
    std::map<std::string, std::string> m_promptLabels;
    ConnectPromptType m_lastConnectType;
    bool m_bConnectRequestActive;
    bool m_bConnectRequestCleanup;
    bool m_bConnectRequestFailed;
    bool m_bAgentConnectIfcRequested;
    uint32_t m_connectFailureKind;
    bool m_bNewConnection;
    bool m_bAuthCancelled;
    bool m_bQuarantinedReconnect;
    // Under m_stateLock: the attempt only lists the groups, and how it
    // ended without a list.
    bool m_bGroupListOnly;
    ClientIfcBase::GroupListEnd m_groupListEnd;
    // Under m_stateLock: the agent link was seen up since the API's request
    // (a request queued while the link is not yet up waits for it).
    bool m_bAgentLinkSeenDuringRequest;
    CCEvent* m_pConnectEvent;
    CCEvent* m_pCancelWaitEvent;
    CCEvent* m_pUserResponseEvent;
    CCEvent* m_pTunnelInitiationCompletionEvent;
    CCEvent* m_pThreadStartEvent;
    int64_t m_lastConnectFailureTime;
    CManualLock m_stateLock;
    CManualLock m_lastConnectTypeLock;
    CManualLock m_threadStartLock;
    CManualLock m_pxdApiLock;
    CManualLock m_tunnelInitEventLock;
    std::deque<CIpcMessage*> m_inboundIpcMessages;
    UserAuthenticationTlv* m_pUserAuthenticationTlv;
    std::vector<unsigned char> m_certSigningData;
    CertObj* m_pCertSigningCert;
    eHashAlg m_certSigningHashAlg;
    bool m_bUsePrimaryIPAddress;
    CTimer* m_pAuthIdleTimer;
    std::string m_alternativeProfileName;
    CONNECT_FAILURE_REASON m_connectFailureReasonFromAgent;
    std::list<ConnectEventId> m_connectEventList;
    uint32_t m_connectionType;
    IKE_CONNECTION_INFO m_ikeConnectionInfo;
    AgentIfc::AGENT_NOTIFY_CONNECT_RESPONSE m_agentNotifyConnectResponse;
    CExecutionContext* m_executionContext;
    VPNDisconnectReason m_vpnDisconnectReason;
    std::mutex m_disconnectReasonMutex;

private:
    // Set by stopEventLoop under m_stateLock; connect ids are refused after it.
    bool m_bStopRequested;
    // Stored credentials (a cached token answer or an automatic reply) were
    // submitted once for the current form; not sent again after a refusal.
    bool m_bAutomaticAnswerSent;
    // Under m_stateLock: the question waited for and whether its answer came.
    UserQuestion m_pendingQuestion;
    bool m_bPendingQuestionAnswered;
    // The certificates of successful PKCS#12 imports, kept while the manager
    // lives: the record (and the agent link's copy of it) may point to them.
    std::list<std::unique_ptr<CertObj>> m_importedCerts;

    void handleDisconnectedEvent();
    // Failure end of an answer: Disconnected, and the agent told for IKEv2.
    void failResponse();
    // The aggregate-auth answer of a form into the record's request text;
    // false when nothing is to be sent now (handled or refused here).
    bool composeAggAuthAnswer(ConnectPromptInfo& prompt, bool macOs1010);
    void handleCancelAuthEvent();
    long sendCancelNotification();
    // After a cancel the agent knows of (or cannot be told of): the
    // aggregate-auth state, the auth cookie and the idle timer go.
    void forgetCancelledSession();
    // The agent link was up during the active request and is now down: it
    // was lost and reattaching failed (an agent that comes back first never
    // reads as down). Not so once the application detaches. Any thread.
    bool agentLinkLostDuringRequest();
    // When agentLinkLostDuringRequest, ends the request as a cancel does (the
    // gateway's session is logged out, the state goes back to Disconnected)
    // and drops what the request still had queued: no start parameters can
    // reach an agent that is gone. True when it ended the request.
    // Connection manager thread.
    bool endRequestForLostAgentLink();
};
