// The client's side of one aggregate-authentication conversation with the
// secure gateway: composes the request documents ("init", "auth-reply",
// "auth-poll", "logout", "config-request", "ack", certificate failure),
// keeps what the gateway's replies hand back (session, opaque state, form,
// configuration), checks new passwords and PINs, and masks session secrets
// in texts to be logged. Used on the connection-manager thread only, except
// Mask, which keeps no state.
#pragma once

#include <list>
#include <map>
#include <string>
#include <utility>

#include "SecureString.h"
#include "XmlAggAuthWriter.h"
#include "XmlHierarchicalElement.h"

class CCertificateInfoTlv;
class XmlAggAuthMgr;

class AggAuth {
public:
    // The user's answers to a form, (name, value), in form order.
    typedef std::list<std::pair<std::string, SecureString<std::string>>> AnswerList;
    typedef std::list<CCertificateInfoTlv*> CertInfoList;

    AggAuth();
    // Wipes the session token, the session id and the auth part.
    virtual ~AggAuth();

    AggAuth(const AggAuth&) = delete;
    AggAuth& operator=(const AggAuth&) = delete;

    // Non-empty when the gateway speaks aggregate authentication; set by the
    // connection manager, never read here.
    std::string m_aggAuthFlag;

    // Wipes the session token and id and clears the auth part.
    void Clear();
    // Group chosen and group URL for the next "init" / certificate-failure documents.
    void SetInitXMLParameters(const std::string& groupSelect, const std::string& groupAccess);
    // Replaces the writer's class-wide device identity and MAC address map.
    void SetTQIdexParameters(const XmlAggAuthWriter::DeviceIdList& deviceIdAttributes,
                             const XmlAggAuthWriter::MacAddressMap& macAddresses);
    void SetAggAuthVersion(AGGAUTH_VERSION version);
    AGGAUTH_VERSION GetAggAuthVersion() const;

    // Composition never fails: each returns a complete document.
    // "init": starts a new conversation (the session is wiped first) and
    // stores the version.
    SecureString<std::string> CreateInitXML(AGGAUTH_VERSION version);
    // "2" exactly means version 2; any other text version 1.
    SecureString<std::string> CreateInitXML(const std::string& version);
    SecureString<std::string> CreateInitXMLusingCachedAggAuthVersion();
    // "auth-reply" into document; certificate chains from records (may be
    // null; version 2 only). The group answer becomes the group-select text.
    void CreateAuthReplyXML(const AnswerList& answers, SecureString<std::string>& document,
                            const CertInfoList* records);
    // Adds a "client-cert-chain" per complete record to an open "auth"
    // element; records lacking an item are logged and skipped.
    void addClientCertChain(XmlAggAuthWriter& writer, const CertInfoList* records);
    SecureString<std::string> CreateAuthPollXML(const std::string& ssoSession, const std::string& ssoSessionHash,
                                                const std::string& hashMethod, const AnswerList& answers);
    // "logout"; afterwards the session is wiped and the opaque element reset.
    SecureString<std::string> CreateLogoutXML(const std::string& reason);
    // "config-request"; stores token and id as the session.
    SecureString<std::string> CreateConfigRequestXML(const std::string& sessionToken, const std::string& sessionId);
    SecureString<std::string> CreateAckXML();
    // "init" reporting a failed client certificate; session and version unchanged.
    SecureString<std::string> CreateCertFailXML();

    // New-password and new-PIN rules of the saved form: 0 or the first
    // AGGAUTH_ERROR_ broken (logged).
    unsigned long verifyCredentials(const AnswerList& answers) const;

    // Copy of text with the contents of every "session-token" and
    // "session-id" element replaced by "****". Any thread.
    static std::string Mask(const std::string& text);

    const SecureString<std::string>& getSessionToken() const { return m_sessionToken; }
    const SecureString<std::string>& getSessionId() const { return m_sessionId; }
    std::string getAvailableVersion() const { return m_availableVersion; }

    // Reply side. Parses a gateway reply into manager (empty) and keeps its
    // parts; 0 or an AGGAUTH_ERROR_ code (logged). dropPostTunnel removes
    // the post-tunnel custom attributes from the saved configuration.
    unsigned long processXML(const std::string& reply, XmlAggAuthMgr& manager, bool dropPostTunnel);
    void saveOpaqueForSG(const XmlHierarchicalElement& root);
    void saveAuthPart(const XmlHierarchicalElement& root);
    void saveConfigPart(const XmlHierarchicalElement& root, bool dropPostTunnel);
    // The saved config part as XML text (no declaration).
    std::string getConfigStr() const;
    // "custom-attr" below the "opaque" child of the saved config part, or
    // null; owned by this object.
    XmlHierarchicalElement* getCustomPart() const;

    // Saved parts, read-only.
    const XmlHierarchicalElement& getOpaque() const { return m_opaque; }
    const XmlHierarchicalElement& getAuthPart() const { return m_authPart; }
    const XmlHierarchicalElement& getConfigPart() const { return m_configPart; }
    const std::string& getGroupSelect() const { return m_groupSelect; }

private:
    void resetSession();
    bool isOpaqueForSG() const;
    void writeOpaqueIfForSG(XmlAggAuthWriter& writer) const;
    void writeSession(XmlAggAuthWriter& writer) const;
    void writeGroupParameters(XmlAggAuthWriter& writer) const;
    // Posture token and group behind "auth"; the group becomes the group-select text.
    void writeAnswersAfterAuth(XmlAggAuthWriter& writer, const SecureString<std::string>& postureToken,
                               const SecureString<std::string>& group);

    SecureString<std::string> m_sessionToken;
    SecureString<std::string> m_sessionId;
    std::string m_availableVersion;
    std::string m_groupSelect;
    std::string m_groupAccess;
    XmlHierarchicalElement m_opaque;
    XmlHierarchicalElement m_configPart;
    XmlHierarchicalElement m_authPart;
    AGGAUTH_VERSION m_version;
};
