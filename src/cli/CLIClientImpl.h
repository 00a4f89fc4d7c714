// The command-line application: one ClientIfc whose callbacks print what the
// API reports, and the wait that drains the API's event queue until the
// running command is answered or its time bound runs out.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "ClientIfc.h"
#include "SecureString.h"

class CLIClientImpl : public ClientIfc {
public:
    // Which command is running; decides what the callbacks do.
    enum RequestType : uint32_t {
        REQUEST_CONNECT = 0,
        REQUEST_SHOW_GROUPS = 1,
        REQUEST_STATE = 2,
        REQUEST_STATS = 3,
        REQUEST_DISCONNECT = 4,
        REQUEST_NONE = 5,
    };

    // Builds the whole API core (through ClientIfc).
    CLIClientImpl();
    ~CLIClientImpl() override;

    // Stores the credentials (the password stays in wiped storage) and asks
    // the API to connect; the API's answer shows through the callbacks. The
    // command ends at Connected, or at Disconnected once the connect request
    // has ended (a failure the API has reported); the credentials are
    // submitted again only for a form that does not report a refusal. A
    // form after them that asks for more than the command line holds is
    // named in one line and the attempt cancelled, and so is a page answered
    // already that comes back, or a page beyond the most a sign-on needs.
    void connect(const std::string& host, const std::string& username, const SecureString<std::string>& password,
                 const std::string& group);
    // Starts a connect that only prints the group list of the first prompt
    // and never starts a tunnel: a sign-on that asks for nothing, or a host
    // reached over IPsec, is named in one line and ends the command. A
    // request refused at once ends the command as a refused connect does.
    void showGroups(const std::string& host);
    // Asks for statistics, or prints at once that no tunnel is up.
    void getStats();
    // Asks the agent to disconnect, then pauses one second. With no tunnel up
    // the command is done at once; otherwise only a Disconnected report that
    // follows the request ends it, or the loss of the agent's link (see
    // ProcessEvents).
    void disconnect();
    void SetRequestType(RequestType type) { m_requestType = type; }

    // Print the profiles' host names and the default host (no attach needed).
    void printHostList();
    void printDefaultHost();

    // Drains the API's callbacks on this thread until a callback marks the
    // command done, or until waitLimitMs milliseconds have passed. Returns
    // true when the command was answered, also by a failure the API reported
    // (its error notice is the line that says why: a disconnect ends at it, a
    // connect or group list once its request has ended); false after printing
    // one line that says it gave up. A disconnect, connect or group list whose
    // agent link is lost (and the reattach that follows fails) is answered
    // too, after one line that says so (unless an error said why). Hides
    // ClientIfc::ProcessEvents.
    bool ProcessEvents(uint32_t waitLimitMs);

    // Multibyte text to wide text under the current locale; empty (with a
    // printed message) when the conversion fails.
    std::wstring convertMultiByteToWide(const std::string& text);

    // Callbacks, delivered on the main thread inside ClientIfc::ProcessEvents.
    void StatsCB(VPNStats& stats) override;
    void StateCB(VPNState state, VPNSubState subState, std::string stateText) override;
    void BannerCB(const std::string& banner) override;
    void PreConnectReminderCB(const std::string& reminder) override;
    void NoticeCB(const std::string& notice, MessageType type, bool sensitive) override;
    void ExitNoticeCB(const std::string& notice, int code) override;
    void ServiceReadyCB() override;
    void UserPromptCB(ConnectPromptInfo& prompts) override;
    void CertBlockedCB(const std::string& host) override;
    void CertWarningCB(const std::string& host, const std::list<std::string>& reasons, bool importAllowed) override;
    // Called on any API thread, possibly with the event queue's lock held:
    // only records that events wait (never takes another lock while holding
    // m_eventLock).
    void EventAvailable() override;

private:
    // Delivers the callbacks queued so far, when EventAvailable announced any.
    // The flag is taken and cleared under m_eventLock and the queue drained
    // after it is released: a posting thread holds the queue's lock while it
    // calls EventAvailable, so holding m_eventLock across the drain would take
    // the two locks in the opposite order.
    void drainQueuedEvents();
    // Asks the API to connect to host (for showGroups, a connect that only
    // lists the groups). A request refused at once ends the command: the
    // refusal's notices are delivered, and with a tunnel up or going down (no
    // notice then) one line says so.
    void requestConnect(const std::string& host);
    void setUserData(ConnectPromptInfo& prompts);
    // Cancels the connect attempt; nothing more is submitted.
    void cancelAttempt();
    void printGroupList(ConnectPromptInfo& prompts);

    RequestType m_requestType;
    std::string m_username;
    SecureString<std::string> m_password;
    std::string m_group;
    std::mutex m_eventLock;  // guards m_eventAvailable; innermost, never held across an API call
    bool m_done;
    bool m_eventAvailable;
    bool m_sawConnecting;
    bool m_sawError;  // an error notice came since the request
    // The connect request went to the API, and the stored credentials were
    // submitted (refused answers are not submitted again).
    bool m_connectIssued;
    bool m_submitted;
    bool m_refused;
    // The agent's link was up when the request (connect, group list,
    // disconnect) was made.
    bool m_linkAtRequest;
    // The connect or group list got its answer: the tunnel is up, the group
    // list was printed, or a line said why there is none.
    bool m_answered;
    // What tells apart each page answered in this connect (see pageIdentity
    // in the source), across the gateway's redirects and restarts.
    std::set<std::string> m_answeredPages;
};
