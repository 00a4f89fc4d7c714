/*
 * Builds the aggregate-authentication request documents and digests the gateway's replies, keeping
 * the state that links them. processXML parses a reply and saves its parts: an opaque element
 * marked for the gateway, the auth form, and, on "complete", the session token, session id,
 * offered package version and configuration. Each Create method opens an XmlAggAuthWriter with its
 * root type and the stored version, adds the stored session and opaque state, and finish closes it
 * into a SecureString. CreateInitXML and CreateLogoutXML wipe the session, and verifyCredentials
 * checks answers against the saved form before a reply is composed.
 */
#include "AggAuth.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "AggAuthXml.h"
#include "CAppLog.h"
#include "CCertificateInfoTlv.h"
#include "CCustomAttributes.h"
#include "ReturnCodes.h"
#include "XmlAggAuthMgr.h"
#include "XmlParser.h"

namespace {
// Passed to startDocument as the client of every request composed here.
const char kClient[] = "vpn";
// Name of the opaque element, both written in requests and looked up in the gateway's replies and
// saved configuration.
const char kOpaque[] = "opaque";

// Where an answer goes in an "auth-reply".
enum class AnswerTarget { Element, Password, Group, PostureToken, Omitted };

// Any name missing from the table is written as an element of its own. For example "pin" and
// "new_password" are both sent as a "password" element, while "verify_pin" and the limits only
// serve verifyCredentials and are never sent.
AnswerTarget answerTarget(const std::string& name)
{
    static const std::map<std::string, AnswerTarget> kTable = {
        {"password", AnswerTarget::Password},        {"new_password", AnswerTarget::Password},
        {"whichpin", AnswerTarget::Password},        {"syspin", AnswerTarget::Password},
        {"answer", AnswerTarget::Password},          {"pin", AnswerTarget::Password},
        {"group_list", AnswerTarget::Group},         {"probix-token", AnswerTarget::PostureToken},
        {"password_min", AnswerTarget::Omitted},     {"password_days", AnswerTarget::Omitted},
        {"verify_password", AnswerTarget::Omitted},  {"verify_pin", AnswerTarget::Omitted},
        {"pin_type", AnswerTarget::Omitted},         {"pin_max", AnswerTarget::Omitted},
        {"pin_min", AnswerTarget::Omitted},          {"net_access", AnswerTarget::Omitted},
    };
    const auto found = kTable.find(name);
    return found == kTable.end() ? AnswerTarget::Element : found->second;
}

// An answer is written as an element named after its form field; the name
// comes from the gateway's form and has to be an XML name (ASCII letters,
// digits, '_', '-' and '.', not starting with a digit, '-' or '.') for the
// request to stay well formed.
bool isElementName(const std::string& name)
{
    // The first character must be a letter or '_': "2fa" and "-x" are refused, "user.name" passes;
    // the loop below rechecks the first character too.
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up are refused before isalnum is asked, so a locale that counts them as
        // letters cannot let non-ASCII names through.
        if (byte >= 0x80 || !(std::isalnum(byte) || c == '_' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

// Writes one answer under its own name; an unusable name is logged and left out.
void writeAnswerElement(XmlAggAuthWriter& writer, const std::string& name, const std::string& value)
{
    // Leaving the answer out keeps the document well formed; the rest of the request is still
    // composed.
    if (!isElementName(name)) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Form field name is not usable as an element name; answer left out.");
        return;
    }
    writer.addChildlessElement(name, value, nullptr);
}

// The last value given for name; empty text when there is none.
std::string answerValue(const AggAuth::AnswerList& answers, const std::string& name)
{
    std::string value;
    // The whole list is scanned rather than stopping at the first match, so with duplicate names
    // the last value wins, as it does for the group and posture token in CreateAuthReplyXML.
    for (const auto& answer : answers) {
        if (answer.first == name) {
            value = static_cast<const std::string&>(answer.second);
        }
    }
    return value;
}

// Decimal number at the start of the text, as an unsigned 32-bit value; 0
// for text that does not start with one.
uint32_t leadingNumber(const std::string& text)
{
    // strtol skips leading whitespace and stops at the first non-digit: "8" gives 8, " 12abc"
    // gives 12, while "" and "abc" give 0, so a missing limit reads as 0.
    return static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10));
}

bool isAsciiDigit(unsigned char c)
{
    // Plain ASCII ranges, independent of the C locale, so the PIN checks do not change with the
    // locale.
    return c >= '0' && c <= '9';
}

bool isAsciiAlnum(unsigned char c)
{
    return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

SecureString<std::string> finish(XmlAggAuthWriter& writer)
{
    // The document has to be closed before its text is taken; the text is then copied into the
    // returned SecureString.
    writer.endDocument();
    return SecureString<std::string>(writer.getDocument());
}

// Replaces the contents of every element called name by "****". A start
// tag without its end tag hides the rest of the text.
void maskElement(std::string& text, const std::string& name)
{
    // Matching "<" plus the name alone would also hit longer names such as "<session-idx"; the
    // check on the following character rules those out.
    const std::string open = "<" + name;
    const std::string close = "</" + name + ">";
    size_t position = 0;
    // Each pass resumes after the last replacement or skipped tag, so the scan only moves forward
    // and ends.
    while ((position = text.find(open, position)) != std::string::npos) {
        const size_t afterName = position + open.size();
        if (afterName >= text.size()) {
            break;
        }
        const char next = text[afterName];
        // Only '>' or whitespace may follow the name in a start tag of this element, as in
        // "<session-id>" or "<session-id a='1'>"; anything else is another name sharing this
        // prefix.
        if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r') {
            position = afterName;
            continue;
        }
        // tagEnd is never before afterName, which is at least 1, so tagEnd - 1 below stays inside
        // the text.
        const size_t tagEnd = text.find('>', afterName);
        if (tagEnd == std::string::npos) {
            break;
        }
        if (text[tagEnd - 1] == '/') {  // empty-element tag: nothing to hide
            position = tagEnd + 1;
            continue;
        }
        const size_t contentStart = tagEnd + 1;
        const size_t contentEnd = text.find(close, contentStart);
        if (contentEnd == std::string::npos) {
            text.replace(contentStart, std::string::npos, "****");
            break;
        }
        text.replace(contentStart, contentEnd - contentStart, "****");
        // Resumes right after the inserted "****" and the end tag: with
        // "<session-id>ab</session-id>" the content starts at 12 and the next search begins at 12
        // + 4 + 13 = 29, the end of the new text.
        position = contentStart + 4 + close.size();
    }
}
}  // namespace

// The opaque element starts without an is-for attribute, so "init" carries no opaque element until
// a gateway reply supplies one marked for it; the config and auth parts start with an empty name,
// which getConfigStr reads as nothing saved.
AggAuth::AggAuth()
    : m_opaque(kOpaque), m_configPart(""), m_authPart(""), m_version(AGGAUTH_VERSION_1)
{
}

AggAuth::~AggAuth()
{
    resetSession();
    m_authPart.Clear();
}

void AggAuth::resetSession()
{
    SecureString<std::string>::Reset(m_sessionToken);
    SecureString<std::string>::Reset(m_sessionId);
}

void AggAuth::Clear()
{
    resetSession();
    m_authPart.Clear();
    // After the contents are cleared, the assignment gives the auth part the same empty name the
    // constructor uses.
    m_authPart = XmlHierarchicalElement("");
}

void AggAuth::SetInitXMLParameters(const std::string& groupSelect, const std::string& groupAccess)
{
    m_groupSelect = groupSelect;
    m_groupAccess = groupAccess;
}

void AggAuth::SetTQIdexParameters(const XmlAggAuthWriter::DeviceIdList& deviceIdAttributes,
                                  const XmlAggAuthWriter::MacAddressMap& macAddresses)
{
    // These are class-wide members of XmlAggAuthWriter, so the values reach every writer created
    // afterwards, including those used by other AggAuth objects.
    XmlAggAuthWriter::sm_deviceIDAttribs = deviceIdAttributes;
    XmlAggAuthWriter::sm_macAddressMap = macAddresses;
}

void AggAuth::SetAggAuthVersion(AGGAUTH_VERSION version)
{
    m_version = version;
}

AGGAUTH_VERSION AggAuth::GetAggAuthVersion() const
{
    return m_version;
}

bool AggAuth::isOpaqueForSG() const
{
    // Only an opaque element marked is-for="sg" is echoed in "init", certificate-failure and
    // "logout" documents.
    return m_opaque.getAttribute("is-for") == "sg";
}

void AggAuth::writeOpaqueIfForSG(XmlAggAuthWriter& writer) const
{
    if (isOpaqueForSG()) {
        writer.addElement(m_opaque);
    }
}

void AggAuth::writeSession(XmlAggAuthWriter& writer) const
{
    // Both are written even when empty, as they are during authentication before a "complete"
    // reply or a config request has stored a session.
    writer.addChildlessElement("session-token", m_sessionToken, nullptr);
    writer.addChildlessElement("session-id", m_sessionId, nullptr);
}

void AggAuth::writeGroupParameters(XmlAggAuthWriter& writer) const
{
    // Empty values are left out rather than sent as empty elements.
    if (!m_groupSelect.empty()) {
        writer.addChildlessElement("group-select", m_groupSelect, nullptr);
    }
    if (!m_groupAccess.empty()) {
        writer.addChildlessElement("group-access", m_groupAccess, nullptr);
    }
}

void AggAuth::writeAnswersAfterAuth(XmlAggAuthWriter& writer, const SecureString<std::string>& postureToken,
                                    const SecureString<std::string>& group)
{
    if (postureToken.length() > 0) {
        writer.addChildlessElement("probix-token", postureToken, nullptr);
    }
    // Both follow the closed "auth" element and are written only when not empty; an empty group
    // still overwrites m_groupSelect below, so the next "init" then carries no group-select.
    if (group.length() > 0) {
        writer.addChildlessElement("group-select", group, nullptr);
    }
    // The group chosen in the form is the one the next "init" asks for.
    m_groupSelect = static_cast<const std::string&>(group);
}

SecureString<std::string> AggAuth::CreateInitXML(AGGAUTH_VERSION version)
{
    // A new conversation drops the old session and the previously offered package version before
    // anything is written.
    resetSession();
    m_availableVersion.clear();
    // Stored so that later replies, polls and certificate-failure documents use the version this
    // "init" announced.
    m_version = version;

    XmlAggAuthWriter writer;
    writer.startDocument(kClient, "init", m_version);
    writeOpaqueIfForSG(writer);
    writeGroupParameters(writer);
    writer.addCapabilities(m_version);
    return finish(writer);
}

SecureString<std::string> AggAuth::CreateInitXML(const std::string& version)
{
    // Only the exact text "2" selects version 2; "2.0" or " 2" give version 1.
    return CreateInitXML(version == "2" ? AGGAUTH_VERSION_2 : AGGAUTH_VERSION_1);
}

SecureString<std::string> AggAuth::CreateInitXMLusingCachedAggAuthVersion()
{
    // Behaves like CreateInitXML, wiping the session too, but reuses the version of the previous
    // "init" or SetAggAuthVersion.
    return CreateInitXML(m_version);
}

void AggAuth::CreateAuthReplyXML(const AnswerList& answers, SecureString<std::string>& document,
                                 const CertInfoList* records)
{
    // The output is cleared up front; the finished text replaces it only once the whole reply has
    // been composed.
    document = SecureString<std::string>();

    XmlAggAuthWriter writer;
    writer.startDocument(kClient, "auth-reply", m_version);
    writeSession(writer);
    // Unlike "init", the opaque element is always echoed here, whether or not it is marked for the
    // gateway.
    writer.addElement(m_opaque);
    writer.startElement("auth", nullptr);
    SecureString<std::string> group;
    SecureString<std::string> postureToken;
    // Element answers keep form order; group and posture token are held back because they belong
    // after the closing "auth" tag, and a repeated one keeps its last value.
    for (const auto& answer : answers) {
        const std::string& value = answer.second;
        switch (answerTarget(answer.first)) {
        case AnswerTarget::Element: writeAnswerElement(writer, answer.first, value); break;
        // Every password-like field shares the element name "password"; with both "password" and
        // "pin" answered, two "password" elements are written in form order.
        case AnswerTarget::Password: writer.addChildlessElement("password", value, nullptr); break;
        case AnswerTarget::Group: group = answer.second; break;
        case AnswerTarget::PostureToken: postureToken = answer.second; break;
        case AnswerTarget::Omitted: break;
        }
    }
    if (records != nullptr) {
        // Certificate chains go inside "auth", after the answers; addClientCertChain writes
        // nothing unless the version is 2.
        addClientCertChain(writer, records);
    }
    writer.endElement("auth");
    writeAnswersAfterAuth(writer, postureToken, group);
    document = finish(writer);
}

void AggAuth::addClientCertChain(XmlAggAuthWriter& writer, const CertInfoList* records)
{
    // Version 1 documents carry no certificate chains.
    if (records == nullptr || m_version != AGGAUTH_VERSION_2) {
        return;
    }
    for (const CCertificateInfoTlv* record : *records) {
        if (record == nullptr) {
            continue;
        }
        bool sentViaProtocol = false;
        // A record without the protocol flag counts as not sent via the protocol and must then
        // carry the full certificate and signature; a flag that is present but unreadable skips
        // the record.
        if (record->HasCertExchangedViaProtocol() && record->GetCertExchangedViaProtocol(sentViaProtocol) != 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "Failed to retrieve the value for client-cert-exchanged-via-protocol. Will continue.");
            continue;
        }

        std::string store;
        // cert-store is needed in both forms of the chain, so it is checked before the branch.
        if (!record->HasCertStoreMultiCertAuth() || record->GetCertStoreMultiCertAuth(store) != 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "cert-store attribute is required for the client-cert-chain.");
            continue;
        }
        XmlHierarchicalElement chain("client-cert-chain");
        chain.addNVPair("cert-store", store);

        // The certificate already went over the protocol, so only the store and this marker are
        // sent, with no certificate or signature.
        if (sentViaProtocol) {
            chain.addChildElement(new XmlHierarchicalElement("client-cert-sent-via-protocol"));
            writer.addElement(chain);
            continue;
        }

        // Each remaining item is required; the first one missing or unreadable skips the whole
        // record, so no half-filled chain is written.
        std::string certificate;
        if (!record->HasCertBase64() || record->GetCertBase64(certificate) != 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "client-cert is required for the client-cert-chain");
            continue;
        }
        std::string format;
        if (!record->HasCertFormat() || record->GetCertFormat(format) != 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "cert-format attribute is required for the client-cert");
            continue;
        }
        SecureString<std::string> signature;
        if (!record->HasCertAuthSignatureBase64() || record->GetCertAuthSignatureBase64(signature) != 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "client-cert-auth-signature is required for the client-cert-chain");
            continue;
        }
        std::string hashAlgorithm;
        if (!record->HasCertAuthSignatureHashAlg() || record->GetCertAuthSignatureHashAlg(hashAlgorithm) != 0) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR,
                          "hash-algorithm-chosen attribute is required for the client-cert-auth-signature");
            continue;
        }

        // Certificate first, then signature; the chain is written only after both children are
        // attached.
        XmlHierarchicalElement* certElement = new XmlHierarchicalElement("client-cert");
        certElement->addNVPair("cert-format", format);
        certElement->setElementValue(certificate);
        chain.addChildElement(certElement);
        XmlHierarchicalElement* signatureElement = new XmlHierarchicalElement("client-cert-auth-signature");
        signatureElement->addNVPair("hash-algorithm-chosen", hashAlgorithm);
        signatureElement->setElementValue(signature);
        chain.addChildElement(signatureElement);
        writer.addElement(chain);
    }
}

// Unlike CreateAuthReplyXML, no field is renamed or left out here: only group_list and
// probix-token are held back for after "auth", and every other answer, a password included, is
// written under its own name.
SecureString<std::string> AggAuth::CreateAuthPollXML(const std::string& ssoSession, const std::string& ssoSessionHash,
                                                     const std::string& hashMethod, const AnswerList& answers)
{
    XmlAggAuthWriter writer;
    writer.startDocument(kClient, "auth-poll", m_version);
    writeSession(writer);
    writer.addElement(m_opaque);
    writer.startElement("auth", nullptr);
    writer.addChildlessElement("sso-session", ssoSession, nullptr);
    writer.addChildlessElement("sso-session-hash", ssoSessionHash, nullptr);
    writer.addChildlessElement("sso-hash-method", hashMethod, nullptr);
    SecureString<std::string> group;
    SecureString<std::string> postureToken;
    for (const auto& answer : answers) {
        if (answer.first == "group_list") {
            group = answer.second;
        } else if (answer.first == "probix-token") {
            postureToken = answer.second;
        } else {
            writeAnswerElement(writer, answer.first, answer.second);
        }
    }
    writer.endElement("auth");
    writeAnswersAfterAuth(writer, postureToken, group);
    return finish(writer);
}

SecureString<std::string> AggAuth::CreateLogoutXML(const std::string& reason)
{
    XmlAggAuthWriter writer;
    writer.startDocument(kClient, "logout", m_version);
    writer.addChildlessElement("logout-reason", reason, nullptr);
    // The session is written only when a token is stored, so a logout before "complete" or a
    // config request carries none.
    if (m_sessionToken.length() > 0) {
        writeSession(writer);
    }
    writeOpaqueIfForSG(writer);
    // Composed before the reset below, so the document still carries the session that is being
    // ended.
    SecureString<std::string> document = finish(writer);

    resetSession();
    m_availableVersion.clear();
    // A fresh opaque element has no is-for attribute, so the next "init" echoes no opaque state
    // from this conversation.
    m_opaque = XmlHierarchicalElement(kOpaque);
    return document;
}

SecureString<std::string> AggAuth::CreateConfigRequestXML(const std::string& sessionToken, const std::string& sessionId)
{
    XmlAggAuthWriter writer;
    writer.startDocument(kClient, "config-request", m_version);
    // The stored session is replaced by the caller's token and id before they are written, so this
    // document and all later ones carry them.
    resetSession();
    m_sessionToken = SecureString<std::string>(sessionToken);
    m_sessionId = SecureString<std::string>(sessionId);
    writeSession(writer);
    return finish(writer);
}

SecureString<std::string> AggAuth::CreateAckXML()
{
    XmlAggAuthWriter writer;
    // The acknowledgement is the root element alone, with no content.
    writer.startDocument(kClient, "ack", m_version);
    return finish(writer);
}

// Same order as CreateInitXML: opaque state, then the failure marker, group parameters and
// capabilities.
SecureString<std::string> AggAuth::CreateCertFailXML()
{
    XmlAggAuthWriter writer;
    writer.startDocument(kClient, "init", m_version);
    writeOpaqueIfForSG(writer);
    writer.addChildlessElement("client-cert-fail", "", nullptr);
    writeGroupParameters(writer);
    writer.addCapabilities(m_version);
    return finish(writer);
}

unsigned long AggAuth::verifyCredentials(const AnswerList& answers) const
{
    // The saved form's id selects the rules; any other form, or none, passes with 0.
    const std::string kind = m_authPart.getAttribute("id");

    if (kind == "password_new" || kind == "password_expiring") {
        SecureString<std::string> newPassword(answerValue(answers, "new_password"));
        SecureString<std::string> verify(answerValue(answers, "verify_password"));
        const std::string minimum = answerValue(answers, "password_min");
        const std::string& newText = newPassword;
        const std::string& verifyText = verify;
        // An expiring password may be kept: with both fields empty there is nothing to check.
        if (kind == "password_expiring" && newText.empty() && verifyText.empty()) {
            return 0;
        }
        // Matching is checked before length, so a short password typed differently twice reports
        // the mismatch.
        if (newText != verifyText) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Passwords do not match.");
            return AGGAUTH_ERROR_PASSWORDS_DONT_MATCH;
        }
        // With password_min "8", a six-character new password fails here; an absent or empty
        // minimum sets no limit, and length counts bytes, not characters.
        if (!minimum.empty() && newText.length() < leadingNumber(minimum)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "The new password is too short");
            return AGGAUTH_ERROR_PASSWORD_TOO_SHORT;
        }
        return 0;
    }

    if (kind == "userpin") {
        SecureString<std::string> pinHolder(answerValue(answers, "pin"));
        SecureString<std::string> verifyHolder(answerValue(answers, "verify_pin"));
        const std::string& pin = pinHolder;
        const std::string& verify = verifyHolder;
        const std::string maximum = answerValue(answers, "pin_max");
        const std::string type = answerValue(answers, "pin_type");
        if (pin != verify) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Pins do not match.");
            return AGGAUTH_ERROR_PINS_DONT_MATCH;
        }
        // A missing pin_min reads as 0 through leadingNumber, so no lower bound applies.
        if (pin.length() < leadingNumber(answerValue(answers, "pin_min"))) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "The new pin is too short");
            return AGGAUTH_ERROR_PIN_TOO_SHORT;
        }
        // A form without a maximum sets no upper limit.
        if (!maximum.empty() && pin.length() > leadingNumber(maximum)) {
            VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "The new pin is too long");
            return AGGAUTH_ERROR_PIN_TOO_LONG;
        }
        // pin_type 0 allows digits only and 1 allows digits and ASCII letters; other values allow
        // any byte, and a missing pin_type also reads as 0. For example "12a4" fails with type 0
        // and passes with type 1.
        const uint32_t pinType = leadingNumber(type);
        // The first byte outside the allowed set ends the check.
        for (const char c : pin) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if (pinType == 0 && !isAsciiDigit(byte)) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "The pin can contain digits only.");
                return AGGAUTH_ERROR_PIN_INVALID_CHARACTERS;
            }
            if (pinType == 1 && !isAsciiAlnum(byte)) {
                VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "The pin can contain only digits and letters.");
                return AGGAUTH_ERROR_PIN_INVALID_CHARACTERS;
            }
        }
        return 0;
    }
    return 0;
}

std::string AggAuth::Mask(const std::string& text)
{
    std::string masked = text;
    // Each name is masked in its own pass over the copy; text outside these elements is left
    // unchanged.
    maskElement(masked, "session-token");
    maskElement(masked, "session-id");
    return masked;
}

unsigned long AggAuth::processXML(const std::string& reply, XmlAggAuthMgr& manager, bool dropPostTunnel)
{
    // An empty reply is refused before the parser runs.
    if (reply.empty()) {
        return AGGAUTH_ERROR_NOTHING_TO_PARSE;
    }
    // The parser fills manager's tree, and the parts saved below are taken from that tree.
    XmlParser parser(&manager, false);
    const unsigned long parseResult = parser.parseXml(reply);
    if (parseResult != 0) {
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "XmlParser::parseXml", static_cast<unsigned int>(parseResult),
                       "Unable to process response from Gateway.");
        return AGGAUTH_ERROR_FAILED_TO_PARSE_XML;
    }
    const XmlHierarchicalElement* root = manager.getRoot();
    if (root == nullptr) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Missing root element in the xml document");
        return AGGAUTH_ERROR_INVALID_XML_DOCUMENT;
    }
    const std::string type = root->getAttribute("type");
    // Every reply must have a config-auth root with a type attribute; a config-auth root without a
    // type counts as unknown, not unsupported.
    if (root->getElementName() != "config-auth" || type.empty()) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Received unknown xml document format");
        return AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT;
    }

    // Nothing is saved for these, so the earlier session, form and opaque state stay as they were.
    if (type == "hello" || type == "auth-pending") {
        return 0;
    }
    if (type == "auth-request") {
        // The opaque element is replaced only when the new one is marked for the gateway, and the
        // form only when the reply has an auth element; otherwise the earlier ones stay.
        saveOpaqueForSG(*root);
        saveAuthPart(*root);
        return 0;
    }
    if (type == "complete") {
        // Token and id are each replaced only when present, so a complete reply lacking one keeps
        // the stored value.
        const XmlHierarchicalElement* token = root->findChildElement("session-token", "", "");
        if (token != nullptr) {
            SecureString<std::string>::Reset(m_sessionToken);
            m_sessionToken = SecureString<std::string>(token->getElementValue());
        }
        const XmlHierarchicalElement* id = root->findChildElement("session-id", "", "");
        if (id != nullptr) {
            SecureString<std::string>::Reset(m_sessionId);
            m_sessionId = SecureString<std::string>(id->getElementValue());
        }
        m_availableVersion = root->getDescendantValue("pkgversion");
        saveConfigPart(*root, dropPostTunnel);
        return 0;
    }
    // The type comes from the gateway: an argument, never a format.
    VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Received xml document of unsupported type: %s", type.c_str());
    return AGGAUTH_ERROR_UNSUPPORTED_AGGR_AUTH_MSG_TYPE;
}

void AggAuth::saveOpaqueForSG(const XmlHierarchicalElement& root)
{
    const XmlHierarchicalElement* opaque = root.findChildElement(kOpaque, "", "");
    if (opaque != nullptr && opaque->getAttribute("is-for") == "sg") {
        m_opaque = *opaque;
    }
}

void AggAuth::saveAuthPart(const XmlHierarchicalElement& root)
{
    const XmlHierarchicalElement* auth = root.findChildElement("auth", "", "");
    if (auth != nullptr) {
        m_authPart = *auth;
    }
}

void AggAuth::saveConfigPart(const XmlHierarchicalElement& root, bool dropPostTunnel)
{
    XmlHierarchicalElement* config = root.findChildElement("config", "", "");
    // A complete reply without a config element leaves the previously saved configuration in
    // place.
    if (config == nullptr) {
        return;
    }
    // The listed post-tunnel attributes are removed from the custom-attr element of the parsed
    // reply itself, before the configuration is saved.
    if (dropPostTunnel) {
        XmlHierarchicalElement* opaque = config->findChildElement(kOpaque, "", "");
        XmlHierarchicalElement* custom =
            opaque != nullptr ? opaque->findChildElement("custom-attr", "", "") : nullptr;
        if (custom != nullptr) {
            std::list<std::string> postTunnel;
            CCustomAttributes::GetPostTunnelCustomAttributes(postTunnel);
            custom->deleteChildElements(postTunnel);
        }
    }
    m_configPart = *config;
}

std::string AggAuth::getConfigStr() const
{
    std::string text;
    // An empty element name means no configuration has been saved yet, so empty text is returned.
    if (!m_configPart.getElementName().empty()) {
        ElemtoXMLStr(m_configPart, text);
    }
    return text;
}

XmlHierarchicalElement* AggAuth::getCustomPart() const
{
    // Looks in the saved configuration, after any post-tunnel removal, not in the last reply.
    const XmlHierarchicalElement* opaque = m_configPart.findChildElement(kOpaque, "", "");
    return opaque != nullptr ? opaque->findChildElement("custom-attr", "", "") : nullptr;
}
