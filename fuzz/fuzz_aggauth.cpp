// links: vlmclient
// max-len: 16384
// A gateway's aggregate-authentication reply of arbitrary bytes, read as the
// gateway exchange reads it, with every question asked of it. The documents
// the client then sends back carry texts taken from the reply (opaque state,
// session, form field names): each must be well-formed XML again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "AggAuth.h"
#include "XmlAggAuthMgr.h"
#include "XmlHierarchicalElement.h"

namespace {

// Every element carrying a "name" attribute below element, as a form answer.
void collectAnswers(const XmlHierarchicalElement& element, AggAuth::AnswerList& answers, int depth)
{
    if (depth > 64)
        return;
    const std::string name = element.getAttribute("name");
    if (!name.empty())
        answers.emplace_back(name, SecureString<std::string>(element.getElementValue()));
    for (const XmlHierarchicalElement* child : element.getChildElements())
        collectAnswers(*child, answers, depth + 1);
}

void mustParse(const std::string& document)
{
    long result = 0;
    XmlAggAuthMgr reread(result, document, false);
    if (result != 0 || reread.getRoot() == nullptr)
        std::abort();
}

void askEverything(const XmlAggAuthMgr& reply)
{
    (void)reply.getDocType();
    (void)reply.getAggAuthVersion();
    (void)reply.getAuthPart();
    (void)reply.getConfigPart();
    (void)reply.getCustomPart();
    (void)reply.isCertRequired();
    (void)reply.isMultiCertAuthRequired();
    (void)reply.getMultiCertStore();
    (void)reply.getMultiCertHashAlgorithm();
    (void)reply.isCriticalErrorReceived();
    (void)reply.isSCEPEnabled();
    (void)reply.isEnrollNowEnabled();
    (void)reply.isNoPkgPresent();
    (void)reply.getCSPort();
    (void)reply.isProbixRequired();
    (void)reply.getSessionToken();
    (void)reply.getSessionId();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 18)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)AggAuth::Mask(text);

    AggAuth conversation;
    (void)conversation.CreateInitXML(AGGAUTH_VERSION_2);
    for (bool dropPostTunnel : {false, true}) {
        XmlAggAuthMgr reply;
        if (conversation.processXML(text, reply, dropPostTunnel) != 0)
            continue;
        askEverything(reply);
        (void)conversation.getConfigStr();
        (void)conversation.getCustomPart();

        AggAuth::AnswerList answers;
        collectAnswers(conversation.getAuthPart(), answers, 0);
        (void)conversation.verifyCredentials(answers);
        SecureString<std::string> document;
        conversation.CreateAuthReplyXML(answers, document, nullptr);
        mustParse(document);
        mustParse(conversation.CreateAuthPollXML(reply.getSessionToken(), reply.getSessionId(), "sha256", answers));
        mustParse(conversation.CreateConfigRequestXML(reply.getSessionToken(), reply.getSessionId()));
        mustParse(conversation.CreateAckXML());
        mustParse(conversation.CreateCertFailXML());
        mustParse(conversation.CreateLogoutXML("user"));
    }
    return 0;
}
