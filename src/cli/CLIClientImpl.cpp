#include "CLIClientImpl.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <thread>

#include "ConnectPromptInfo.h"
#include "PrintableText.h"
#include "PromptEntry.h"
#include "ProtocolInfo.h"
#include "VPNStats.h"

namespace {

// Separator of every printed list.
const std::string SEP = "\n\t";

// Pause of the wait loop between two drains of the event queue.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

// The labels (without their closing colon) of the fields of a prompt set that
// the command line cannot fill: empty text and password fields other than the
// user name and the password. Empty when there are none.
std::string askedBeyondCommandLine(ConnectPromptInfo& prompts)
{
    std::string asked;
    std::list<std::string> names;
    prompts.getListPromptNames(names);
    for (const std::string& name : names) {
        const PromptEntry* entry = prompts.getPromptEntry(name);
        if (entry == nullptr || name == PromptEntry::Username || name == PromptEntry::Password ||
            (entry->getPromptType() != Prompt_Input && entry->getPromptType() != Prompt_Password) ||
            !entry->isEnabled() || !entry->getValue().empty()) {
            continue;
        }
        std::string label = entry->getPromptLabel();
        while (!label.empty() && (label.back() == ':' || label.back() == ' ')) {
            label.pop_back();
        }
        asked += (asked.empty() ? "" : ", ") + (label.empty() ? name : label);
    }
    return asked;
}

// The most pages one connect answers with the stored values. The longest
// sign-on the program is known to meet answers four: the login form, the form
// again for the group the command line names, and the two token pages (next
// passcode, next token code) that the password answers. Six leaves room for
// two pages more; a gateway that keeps sending pages that differ is given up
// after them.
constexpr size_t kMaxAnsweredPages = 6;

// What tells one page from another: its kind, its message, and each field's
// name, kind and label, with the value the gateway shows (the group it
// selected, a token page's text). The values typed into text and password
// fields are left out: they are the program's own answers, or the client's
// preferences filling in the user name after the first answer.
std::string pageIdentity(ConnectPromptInfo& prompts)
{
    std::string identity =
        std::to_string(static_cast<int>(prompts.getConnectPromptType())) + '\n' + prompts.getMessage();
    std::list<std::string> names;
    prompts.getListPromptNames(names);
    for (const std::string& name : names) {
        const PromptEntry* entry = prompts.getPromptEntry(name);
        if (entry == nullptr) {
            continue;
        }
        const PromptType type = entry->getPromptType();
        identity += '\n' + name + '\t' + std::to_string(static_cast<int>(type)) + '\t' + entry->getPromptLabel();
        if (type != Prompt_Input && type != Prompt_Password) {
            identity += '\t' + entry->getValue();
        }
    }
    return identity;
}

}  // namespace

CLIClientImpl::CLIClientImpl()
    : ClientIfc(),
      m_requestType(REQUEST_NONE),
      m_done(false),
      m_eventAvailable(false),
      m_sawConnecting(false),
      m_sawError(false),
      m_connectIssued(false),
      m_submitted(false),
      m_refused(false),
      m_linkAtRequest(false),
      m_answered(false)
{
}

CLIClientImpl::~CLIClientImpl() {}

void CLIClientImpl::connect(const std::string& host, const std::string& username,
                            const SecureString<std::string>& password, const std::string& group)
{
    // What the attach reported describes the time before the request: it is
    // delivered first, so that a Disconnected report after it ends the wait.
    drainQueuedEvents();
    m_sawError = false;
    m_requestType = REQUEST_CONNECT;
    m_username = username;
    m_password = password;
    m_group = group;
    m_connectIssued = true;
    requestConnect(host);
}

void CLIClientImpl::showGroups(const std::string& host)
{
    drainQueuedEvents();
    m_sawError = false;
    m_requestType = REQUEST_SHOW_GROUPS;
    requestConnect(host);
}

void CLIClientImpl::requestConnect(const std::string& host)
{
    m_linkAtRequest = ClientIfcBase::isAgentConnected();
    const bool accepted =
        m_requestType == REQUEST_SHOW_GROUPS ? ClientIfc::connectForGroupList(host) : ClientIfc::connect(host);
    if (!accepted) {
        // Refused at once (the reason is in the notices): nothing to wait for.
        // A refusal while a tunnel is up or going down leaves the state shown
        // as it is and posts no notice of its own: the program says why.
        drainQueuedEvents();
        if (ClientIfc::isConnected(false)) {
            printf("A VPN connection is already up.\n");
        } else if (ClientIfcBase::getCurrentVPNState() == DISCONNECTING) {
            printf("The VPN connection is being disconnected; nothing was started.\n");
        }
        m_done = true;
    }
}

void CLIClientImpl::getStats()
{
    m_requestType = REQUEST_STATS;
    if (!ClientIfc::isConnected(false)) {
        printf("Tunnel not up, no stats to print.\n");
        m_done = true;
        return;
    }
    ClientIfc::getStats();
}

void CLIClientImpl::disconnect()
{
    // The callbacks queued before the request describe the tunnel before it
    // (the attach reports the link's initial, unknown state as Disconnected):
    // deliver them first, so that only a Disconnected report that follows the
    // request ends the wait, and an agent that ignores the request is not
    // taken for one that carried it out.
    drainQueuedEvents();
    const bool tunnelUp = ClientIfc::isConnected(false);
    m_linkAtRequest = ClientIfcBase::isAgentConnected();
    m_requestType = REQUEST_DISCONNECT;
    ClientIfc::disconnect();
    sleep(1);
    if (!tunnelUp) {
        // Nothing is up, so no Disconnected report is to come.
        drainQueuedEvents();
        m_done = true;
    }
}

void CLIClientImpl::drainQueuedEvents()
{
    bool drain = false;
    {
        std::lock_guard<std::mutex> hold(m_eventLock);
        drain = m_eventAvailable;
        m_eventAvailable = false;
    }
    if (drain) {
        ClientIfc::ProcessEvents();
    }
}

void CLIClientImpl::printHostList()
{
    std::string hosts;
    for (const std::string& name : ClientIfc::getHostNames()) {
        hosts += printable(name) + SEP;
    }
    printf("Host List:\n\t%s\n", hosts.c_str());
}

void CLIClientImpl::printDefaultHost()
{
    printf("Default host: %s\n", printable(ClientIfc::getDefaultHostName()).c_str());
}

bool CLIClientImpl::ProcessEvents(uint32_t waitLimitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitLimitMs);
    while (!m_done) {
        if (std::chrono::steady_clock::now() >= deadline) {
            printf("No answer from the VPN service within %u seconds, giving up.\n",
                   static_cast<unsigned>(waitLimitMs / 1000));
            return false;
        }
        drainQueuedEvents();
        // The agent's link that the disconnect went out on is gone (lost,
        // and the reattach that followed failed): no Disconnected report can
        // come. The notices queued before are delivered, then one line says
        // so.
        if (m_requestType == REQUEST_DISCONNECT && m_linkAtRequest && !m_done &&
            !ClientIfcBase::isAgentConnected()) {
            drainQueuedEvents();
            printf("The link to the VPN service was lost before the tunnel was reported down.\n");
            m_done = true;
            break;
        }
        // The agent's link that the connect or group list went out on is
        // gone (lost, and the reattach that followed failed): the API ends
        // the attempt, as no tunnel can be handed to the agent. Unless a
        // line said why already (an error, a refusal), one line says so.
        if ((m_requestType == REQUEST_CONNECT || m_requestType == REQUEST_SHOW_GROUPS) && m_linkAtRequest &&
            !m_answered && !ClientIfcBase::isAgentConnected() && !ClientIfc::isConnectRequestActive()) {
            drainQueuedEvents();
            if (!m_sawError && !m_refused && !m_answered) {
                printf("%s\n", m_requestType == REQUEST_CONNECT
                                    ? "The link to the VPN service was lost before the tunnel was reported up."
                                    : "The link to the VPN service was lost before the group list arrived.");
            }
            m_done = true;
            break;
        }
        // A group list request that failed may report no state of its own
        // (the tunnel stays Disconnected): its error and the end of the
        // request end the wait.
        if (m_requestType == REQUEST_SHOW_GROUPS && m_sawError && !m_done && !ClientIfc::isConnectRequestActive()) {
            drainQueuedEvents();
            if (!m_done) {
                m_done = true;
            }
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return true;
}

std::wstring CLIClientImpl::convertMultiByteToWide(const std::string& text)
{
    std::wstring wide(text.size() + 1, L'\0');
    size_t count = mbstowcs(&wide[0], text.c_str(), wide.size());
    if (count == static_cast<size_t>(-1) || count < 1) {
        printf("convertMultiByteToWide : Conversion failed\n");
        return std::wstring();
    }
    wide.resize(count);
    return wide;
}

void CLIClientImpl::StatsCB(VPNStats& stats)
{
    if (m_requestType != REQUEST_STATS) {
        return;
    }
    std::string text;
    for (const std::string* label : {&VPNStats::State, &VPNStats::TunnelingMode, &VPNStats::TimeConnected,
                                     &VPNStats::BytesSent, &VPNStats::BytesReceived}) {
        text += SEP + VPNStats::getTranslatedLabel(*label) + printable(stats.getStatValue(*label));
    }
    const std::list<ProtocolInfo*> protocols = stats.getProtocolInfo();
    for (const ProtocolInfo* protocol : protocols) {
        if (protocol == nullptr || !protocol->isActive()) {
            continue;
        }
        for (const std::string* label : {&ProtocolInfo::Cipher, &ProtocolInfo::Protocol, &ProtocolInfo::Compression}) {
            text += SEP + VPNStats::getTranslatedLabel(*label) + printable(protocol->getProtocolValue(*label));
        }
    }
    printf("VPN Stats:%s\n", text.c_str());
    m_done = true;
}

void CLIClientImpl::StateCB(VPNState state, VPNSubState, std::string stateText)
{
    printf("Current State (%d): %s\n", static_cast<int>(state), printable(stateText).c_str());
    switch (m_requestType) {
    case REQUEST_CONNECT:
    case REQUEST_SHOW_GROUPS: {
        if (state == CONNECTING) {
            m_sawConnecting = true;
        }
        const GroupListEnd groupListEnd = state == DISCONNECTED && m_requestType == REQUEST_SHOW_GROUPS && !m_done
                                              ? ClientIfc::getGroupListRequestEnd()
                                              : GroupListEnd::None;
        if (groupListEnd != GroupListEnd::None) {
            // The API ended the attempt without a list, before any tunnel:
            // the sign-on asked for nothing (no page), or the host is reached
            // over IPsec (its pages need a tunnel).
            printf("%s\n", groupListEnd == GroupListEnd::SignedOn
                                ? "The secure gateway asked for nothing and offers no group list."
                                : "The secure gateway offers no group list over IPsec; nothing was started.");
            m_answered = true;
            m_done = true;
        } else if (state == CONNECTED && m_requestType == REQUEST_CONNECT) {
            m_answered = true;
            m_done = true;
        } else if (state == DISCONNECTED &&
                   (m_sawConnecting || (m_requestType == REQUEST_CONNECT
                                            ? m_connectIssued && (m_refused || !ClientIfc::isConnectRequestActive())
                                            : m_sawError || !ClientIfc::isConnectRequestActive()))) {
            // The attempt is over without a tunnel (or a group list): the
            // notices before this report said why.
            m_done = true;
        }
        break;
    }
    case REQUEST_STATE:
        m_done = true;
        break;
    case REQUEST_DISCONNECT:
        if (state == DISCONNECTED) {
            m_done = true;
        }
        break;
    default:
        break;
    }
}

void CLIClientImpl::BannerCB(const std::string&)
{
    ClientIfc::setBannerResponse(true);
}

void CLIClientImpl::PreConnectReminderCB(const std::string& reminder)
{
    printf("\n%s", printable(reminder).c_str());
    printf("Press enter key to continue... ");
    fflush(stdout);
    getchar();
    ClientIfc::setPreConnectReminderResponse();
}

void CLIClientImpl::NoticeCB(const std::string& notice, MessageType type, bool)
{
    const char* word = "Unknown";
    switch (type) {
    case MsgType_Error:
        word = "Error";
        break;
    case MsgType_Warn:
        word = "Warn";
        break;
    case MsgType_Info:
        word = "Info";
        break;
    default:
        break;
    }
    printf("Notice (%s): %s\n", word, printable(notice).c_str());
    if (type != MsgType_Error) {
        return;
    }
    m_sawError = true;
    // An error while a disconnect waits is the request's failure: no
    // Disconnected report follows it, and its line says what went wrong.
    if (m_requestType == REQUEST_DISCONNECT) {
        m_done = true;
    }
}

void CLIClientImpl::ExitNoticeCB(const std::string& notice, int code)
{
    printf("ExitNoticeCB (%d): %s\n", code, printable(notice).c_str());
}

void CLIClientImpl::ServiceReadyCB() {}

void CLIClientImpl::UserPromptCB(ConnectPromptInfo& prompts)
{
    switch (m_requestType) {
    case REQUEST_CONNECT:
        if (m_refused) {
            break;
        }
        if (m_submitted &&
            (prompts.hasAuthenticationError() || prompts.getConnectPromptType() == ConnectPrompt_StatusMessage)) {
            // The gateway refused the stored credentials: they are not sent
            // again.
            printf("User Message: %s\n", printable(prompts.getMessage()).c_str());
            cancelAttempt();
            break;
        }
        if (prompts.getConnectPromptType() == ConnectPrompt_StatusMessage) {
            // A status message asks for no answer.
            printf("User Message: %s\n", printable(prompts.getMessage()).c_str());
            break;
        }
        if (m_submitted) {
            // Everything the command line holds was given already: a page
            // that asks for more (a new password or PIN, a further form) is
            // not answered, as the client's own checks or the gateway would
            // only ask again.
            const std::string asked = askedBeyondCommandLine(prompts);
            if (!asked.empty()) {
                printf("The secure gateway asks for %s, which the command line cannot give.\n",
                       printable(asked).c_str());
                cancelAttempt();
                break;
            }
        }
        // A page answered already that comes back (the same form after the
        // credentials, a group list again and again, a cluster's hosts each
        // asking anew), or more pages than a sign-on needs: the gateway does
        // not accept the answers, and answering on would post the password
        // without end.
        if (m_answeredPages.size() >= kMaxAnsweredPages || !m_answeredPages.insert(pageIdentity(prompts)).second) {
            printf("The secure gateway keeps asking and did not accept the answers.\n");
            cancelAttempt();
            break;
        }
        setUserData(prompts);
        m_submitted = true;
        ClientIfc::UserSubmit();
        break;
    case REQUEST_SHOW_GROUPS:
        printGroupList(prompts);
        m_answered = true;
        m_done = true;
        break;
    default:
        break;
    }
}

void CLIClientImpl::cancelAttempt()
{
    // Cancelled as a user's cancel does (the gateway is told); its
    // Disconnected report, or the end of the request, ends the command.
    m_refused = true;
    ClientIfc::cancel();
    if (!ClientIfc::isConnectRequestActive()) {
        m_done = true;
    }
}

// An untrusted server certificate is never accepted; the program says so,
// as the API's own notice only says that the attempt failed.
void CLIClientImpl::CertBlockedCB(const std::string& host)
{
    printf("Untrusted server certificate from %s, not connecting.\n", printable(host).c_str());
    m_sawError = true;  // the attempt fails: that line says why
    ClientIfc::setCertBlockedResponse(false);
}

void CLIClientImpl::CertWarningCB(const std::string& host, const std::list<std::string>& reasons, bool)
{
    std::string why;
    for (const std::string& reason : reasons) {
        why += (why.empty() ? " (" : "; ") + printable(reason);
    }
    printf("Untrusted server certificate from %s%s%s, not connecting.\n", printable(host).c_str(), why.c_str(),
           why.empty() ? "" : ")");
    m_sawError = true;  // the attempt fails: that line says why
    ClientIfc::setCertWarningResponse(false, false);
}

void CLIClientImpl::EventAvailable()
{
    std::lock_guard<std::mutex> hold(m_eventLock);
    m_eventAvailable = true;
}

void CLIClientImpl::setUserData(ConnectPromptInfo& prompts)
{
    printf("User Message: %s\n", printable(prompts.getMessage()).c_str());
    std::list<std::string> names;
    prompts.getListPromptNames(names);
    for (const std::string& name : names) {
        PromptEntry* entry = prompts.getPromptEntry(name);
        if (entry == nullptr) {
            continue;
        }
        if (entry->getPromptType() == Prompt_Combo) {
            entry->setValue(m_group);
        }
        if (name == PromptEntry::Username) {
            entry->setValue(m_username);
        } else if (name == PromptEntry::Password) {
            entry->setValue(m_password);
        }
    }
}

void CLIClientImpl::printGroupList(ConnectPromptInfo& prompts)
{
    std::list<std::string> names;
    prompts.getListPromptNames(names);
    for (const std::string& name : names) {
        PromptEntry* entry = prompts.getPromptEntry(name);
        if (entry == nullptr || entry->getPromptType() != Prompt_Combo) {
            continue;
        }
        std::string groups;
        for (const std::string& option : entry->getValueOptions()) {
            groups += SEP + option;
        }
        printf("Group List: %s\n", printable(groups).c_str());
    }
}
