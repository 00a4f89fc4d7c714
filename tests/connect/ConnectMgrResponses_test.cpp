// The user's answers: checks of new passwords and PINs, answers collected
// into the connection record, yes/no answers tied to their question,
// stored answers sent once, cancellation once per request.
#include <atomic>
#include <chrono>
#include <thread>

#include "ConnectMgrFixture.h"
#include "PromptEntry.h"
#include "ReturnCodes.h"
#include "XmlAggAuthMgr.h"

namespace {

// Builds an aggregate-auth auth-request whose auth element carries the given id and a single
// new_password input; each check processes it first, so the manager's current auth id matches the
// case.
std::string authRequest(const std::string& authId)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\"><auth id=\"" +
           authId + "\"><form><input type=\"password\" name=\"new_password\"/></form></auth></config-auth>";
}

// Turns literal name/value pairs into a CredentialList in the given order, wrapping each value in
// a SecureString; a repeated name is kept as a separate entry.
ConnectMgr::CredentialList answers(std::initializer_list<std::pair<const char*, const char*>> pairs)
{
    ConnectMgr::CredentialList list;
    for (const auto& pair : pairs)
        list.push_back(std::make_pair(std::string(pair.first), SecureString<std::string>(pair.second)));
    return list;
}

}  // namespace

TEST_F(ConnectMgrTest, NewPasswordsAndPinsAreCheckedBeforeSending)
{
    ConnectMgr& manager = attachedManager();
    // Each case gives the auth id to load, the answers to check and the single error notice
    // expected; a null notice means the answers pass and no notice appears.
    struct Case {
        const char* authId;
        ConnectMgr::CredentialList list;
        const char* notice;  // null: accepted
    };
    // Only the first case is accepted, and each other case breaks one rule. Limits travel as extra
    // answers such as password_min. For example, pin 123456 against pin_max 4 is six digits, two
    // over the limit, so the notice is "too long".
    const Case cases[] = {
        {"password_new", answers({{"new_password", "abc123"}, {"verify_password", "abc123"}}), nullptr},
        {"password_new", answers({{"new_password", "abc123"}, {"verify_password", "abc124"}}),
         "Passwords do not match."},
        {"password_new",
         answers({{"new_password", "abc"}, {"verify_password", "abc"}, {"password_min", "8"}}),
         "The new password is too short."},
        {"userpin", answers({{"pin", "1234"}, {"verify_pin", "1235"}}), "The PINs do not match."},
        {"userpin", answers({{"pin", "12"}, {"verify_pin", "12"}, {"pin_min", "4"}}), "The new PIN is too short."},
        {"userpin", answers({{"pin", "123456"}, {"verify_pin", "123456"}, {"pin_max", "4"}}),
         "The new PIN is too long."},
        {"userpin", answers({{"pin", "12a4"}, {"verify_pin", "12a4"}, {"pin_type", "0"}}),
         "The new PIN contains invalid characters."},
    };
    for (const Case& c : cases) {
        XmlAggAuthMgr reply;
        // Processing the request makes c.authId the current auth, so password cases and PIN cases
        // reach different checks; the reply document itself is not inspected.
        ASSERT_EQ(0u, manager.m_aggAuth.processXML(authRequest(c.authId), reply, true));
        // Records are cleared for each case, so the notices counted below come only from this
        // validation.
        m_client->clearRecords();
        // The result is a plain accept or reject; the auth id is streamed so a failure names its
        // case.
        EXPECT_EQ(c.notice == nullptr, manager.userInputValid(c.list)) << c.authId;
        const auto notices = m_client->noticesCopy();
        if (c.notice == nullptr) {
            EXPECT_TRUE(notices.empty());
        } else {
            // A rejection gives exactly one notice, and it must be of error type.
            ASSERT_EQ(1u, notices.size()) << c.notice;
            EXPECT_EQ(c.notice, notices[0].text);
            EXPECT_EQ(MsgType_Error, notices[0].type);
        }
    }
}

TEST_F(ConnectMgrTest, PostedFormAnswersGoIntoTheRecordWithHiddenFields)
{
    ConnectMgr& manager = idleManager();
    // The empty prompt is filled by buildPrompt from a form with a list, two visible inputs and
    // two hidden inputs, one of which has the same name as the username field.
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(manager,
                            form("<form method=\"post\" action=\"/login\"><banner>Welcome</banner>"
                                 "<select name=\"group_list\"><option value=\"staff-url\">Staff</option></select>"
                                 "<input type=\"text\" name=\"username\"/><input type=\"password\" name=\"password\"/>"
                                 "<input type=\"hidden\" name=\"csrf\" value=\"t0k3n\"/>"
                                 "<input type=\"hidden\" name=\"username\" value=\"not-the-user\"/></form>"),
                            prompt));
    prompt.getPromptEntry("username")->setValue("alice");
    prompt.getPromptEntry("password")->setValue("s3cret");
    // The form posts, so generateResponse copies the answers into the connection record; the
    // get-form test below shows the other outcome.
    manager.generateResponse(manager.m_connectIfcData, prompt);

    ConnectIfcData& record = manager.m_connectIfcData;
    std::list<std::string> stored;
    record.getCredentialNames(stored);
    stored.sort();
    // There are four names, not five, because the clashing username is stored once. The list is
    // sorted because the record's own order is not asserted.
    EXPECT_EQ((std::list<std::string>{"csrf", "group_list", "password", "username"}), stored);
    EXPECT_STREQ("alice", record.getCredentialValue("username").c_str());
    EXPECT_STREQ("s3cret", record.getCredentialValue("password").c_str());
    // A list sends the option's value; the user's answer wins over a hidden
    // field of the same name.
    EXPECT_STREQ("staff-url", record.getCredentialValue("group_list").c_str());
    // Hidden values are stored exactly as the form gave them.
    EXPECT_STREQ("t0k3n", record.getCredentialValue("csrf").c_str());
    // Empties the record so the stored password does not stay behind after the test.
    record.clearCredentialsMap();
}

TEST_F(ConnectMgrTest, FormGetAnswersBecomeAnEncodedQuery)
{
    ConnectMgr& manager = idleManager();
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(manager,
                            form("<form method=\"get\" action=\"/next\"><input type=\"text\" name=\"username\"/>"
                                 "<input type=\"password\" name=\"password\"/></form>"),
                            prompt));
    // The values need escaping: a space, an ampersand and an equals sign.
    prompt.getPromptEntry("username")->setValue("a b&c");
    prompt.getPromptEntry("password")->setValue("p=1");
    manager.generateResponse(manager.m_connectIfcData, prompt);
    // With method get, nothing is stored as a credential.
    EXPECT_FALSE(manager.m_connectIfcData.hasCredentials());
    // The location becomes the action plus a query in field order: "a b&c" encodes to a%20b%26c
    // and "p=1" encodes to p%3D1.
    EXPECT_EQ("/next?username=a%20b%26c&password=p%3D1", manager.m_connectIfcData.getLocation());
}

TEST_F(ConnectMgrTest, AnAnswerIsTakenOnlyForItsQuestion)
{
    // The event-model client lets waitForUserResponse block while another thread answers; the
    // assertion guards that precondition.
    m_client = attachedClient<EventModelClient>();
    ConnectMgr& manager = *m_client->core().getConnectMgr();
    ASSERT_TRUE(m_client->isUsingEventModel());

    m_client->setCertWarning("vpn.example", {"Certificate is from an untrusted source."}, true);
    // Names the certificate warning as the only question whose answer ends the wait.
    manager.setPendingUserQuestion(ConnectMgr::UserQuestion::CertWarning);
    std::atomic<bool> rightAnswerGiven(false);
    // Acts as the application thread. At 150 ms it fires the banner event, then 150 ms later it
    // gives the real certificate answer.
    std::thread application([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // A late answer to an earlier banner: not an answer to this question.
        manager.activateUserResponseEvent(ConnectMgr::UserQuestion::Banner);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // The flag is set before the real answer, so it would still be false below if the banner
        // event had ended the wait.
        rightAnswerGiven = true;
        m_client->setCertWarningResponse(true, false);
    });
    EXPECT_EQ(0, manager.waitForUserResponse());
    EXPECT_TRUE(rightAnswerGiven);
    EXPECT_TRUE(m_client->getUserResponse());
    application.join();
    // The mismatched banner event is logged with the word "dropped".
    EXPECT_TRUE(m_log.contains("dropped"));
}

TEST_F(ConnectMgrTest, WaitForAnAnswerEndsAtOnceOrWithTheLoop)
{
    m_client = attachedClient<EventModelClient>();
    ConnectMgr& manager = *m_client->core().getConnectMgr();

    // Answered before the wait started.
    m_client->setBanner("Welcome");
    // The answer is recorded before the wait begins, so the wait must return 0 at once instead of
    // blocking.
    manager.setPendingUserQuestion(ConnectMgr::UserQuestion::Banner);
    m_client->setBannerResponse(true);
    EXPECT_EQ(0, manager.waitForUserResponse());

    // Never answered: stopping the loop ends the wait.
    m_client->setBanner("Welcome again");
    manager.setPendingUserQuestion(ConnectMgr::UserQuestion::Banner);
    // No answer ever comes; stopping the event loop after 150 ms is what ends this wait, and it
    // returns nonzero.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        manager.stopEventLoop();
    });
    EXPECT_NE(0, manager.waitForUserResponse());
    stopper.join();
}

TEST_F(ConnectMgrTest, StoredAnswersAreNotSentAgainAfterARefusal)
{
    ConnectMgr& manager = attachedManager();
    // Stored answers are allowed while a request is active, and the first automatic send uses that
    // permission up.
    manager.setConnectRequestActive(true);
    EXPECT_TRUE(manager.mayAnswerAutomatically());
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(manager, form("<form method=\"post\"><input type=\"password\" name=\"answer\"/></form>"),
                            prompt));
    // Second argument true is the stored-answer path; false is the user's own answer.
    manager.sendResponse(prompt, true);
    EXPECT_FALSE(manager.mayAnswerAutomatically());
    m_client->clearRecords();

    // The gateway refused and asks again: the user is asked instead.
    manager.sendResponse(prompt, true);
    // A repeated automatic send shows the prompt to the user exactly once instead.
    ASSERT_EQ(1u, m_client->prompts.size());
    EXPECT_TRUE(m_log.contains("asking the user instead"));

    // The user's own answer, then a new request, allow stored answers again.
    manager.sendResponse(prompt, false);
    // The user's own answer restores the permission for the next automatic send.
    EXPECT_TRUE(manager.mayAnswerAutomatically());
    // Ends the request this test opened.
    manager.setConnectRequestActive(false);
}

TEST_F(ConnectMgrTest, CancellationHappensOncePerRequest)
{
    ConnectMgr& manager = attachedManager();
    // Nothing to cancel without a request.
    EXPECT_EQ(0, manager.cancelUserAuth(false));
    EXPECT_FALSE(manager.isAuthCancelled());

    manager.setConnectRequestActive(true);
    m_client->clearRecords();
    // Cancelling marks the auth cancelled and ends the request.
    manager.cancelUserAuth(false);
    EXPECT_TRUE(manager.isAuthCancelled());
    EXPECT_FALSE(manager.isConnectRequestActive());
    // The state reports are counted so a second cancel can be shown to return 0 and report nothing
    // new.
    const size_t states = m_client->statesCopy().size();
    EXPECT_EQ(0, manager.cancelUserAuth(false));
    EXPECT_EQ(states, m_client->statesCopy().size());
}

TEST_F(ConnectMgrTest, BrowserAnswerErrorsMapToCodesAndTexts)
{
    struct Case {
        uint32_t error;
        int code;
        const char* text;
    };
    // Each browser error maps to a return code and a text; for example, 5 gives 1007 and the
    // navigation-timeout message.
    for (const Case& c : {Case{0, 0, "No error"}, Case{5, 1007, "Authentication failed due to navigation timeout."},
                          Case{8, 1011, "Authentication failed due to aborted connection."},
                          Case{9, 1001, "Authentication failed due to unexpected error."}}) {
        std::string message;
        // Starts at -1 so a code left untouched by the call fails the check.
        int code = -1;
        ConnectMgr::getAuthErrInfoFromUserResponseError(static_cast<UserResponseError>(c.error), message, code);
        EXPECT_EQ(c.code, code) << c.error;
        EXPECT_EQ(c.text, message) << c.error;
    }
}

TEST_F(ConnectMgrTest, RejectedNewPasswordsShowTheFormAgainAndKeepNoAnswers)
{
    ConnectMgr& manager = attachedManager();
    // The flag and connection type 2, the type a real connect reaches in the road tests, are set
    // by hand; the flag is cleared at the end.
    manager.m_aggAuth.m_aggAuthFlag = "1";
    manager.m_connectionType = 2;
    XmlAggAuthMgr reply;
    // Loads a password_new request so the mismatch check from the first test applies.
    ASSERT_EQ(0u, manager.m_aggAuth.processXML(authRequest("password_new"), reply, true));
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(manager,
                            form("<form method=\"post\"><input type=\"password\" name=\"new_password\"/>"
                                 "<input type=\"password\" name=\"verify_password\"/></form>"),
                            prompt));
    // The labels of these two names are in the table.
    prompt.getPromptEntry("new_password")->setValue("Secret-1");
    // The two values differ in one character, so validation fails with the mismatch notice.
    prompt.getPromptEntry("verify_password")->setValue("Secret-2");
    m_client->clearRecords();

    // A failed validation sends nothing. The form is shown again as one prompt, the record keeps
    // no credentials or auth request, and the typed password never reaches the log.
    manager.sendResponse(prompt, false);
    EXPECT_TRUE(m_log.contains("Invalid user input."));
    ASSERT_FALSE(m_client->noticesCopy().empty());
    EXPECT_EQ("Passwords do not match.", m_client->noticesCopy()[0].text);
    EXPECT_EQ(1u, m_client->prompts.size());
    EXPECT_FALSE(manager.m_connectIfcData.hasCredentials());
    EXPECT_EQ(0u, manager.m_connectIfcData.m_aggAuthRequest.length());
    EXPECT_FALSE(m_log.contains("Secret-1"));
    manager.m_aggAuth.m_aggAuthFlag.clear();
}

TEST_F(ConnectMgrTest, AnswersThatCannotBeSentAreNotKept)
{
    ConnectMgr& manager = attachedManager();
    // Same setup as the previous test, but no auth request is processed first.
    manager.m_aggAuth.m_aggAuthFlag = "1";
    manager.m_connectionType = 2;
    ConnectPromptInfo prompt("");
    ASSERT_TRUE(buildPrompt(manager,
                            form("<form method=\"post\"><input type=\"text\" name=\"username\"/>"
                                 "<input type=\"password\" name=\"password\"/></form>"),
                            prompt));
    prompt.getPromptEntry("username")->setValue("alice");
    prompt.getPromptEntry("password")->setValue("Pa55word");
    // Sending is not available yet: the auth-reply is composed, then dropped.
    manager.sendResponse(prompt, false);
    EXPECT_FALSE(manager.m_connectIfcData.hasCredentials());
    EXPECT_EQ(0u, manager.m_connectIfcData.m_aggAuthRequest.length());
    // The typed password is wiped from the prompt after the dropped send, and the last connect
    // type stays Credentials.
    EXPECT_EQ("", prompt.getPromptEntry("password")->getValue());
    EXPECT_FALSE(m_log.contains("Pa55word"));
    EXPECT_TRUE(manager.isLastConnectType(ConnectPrompt_Credentials));
    manager.m_aggAuth.m_aggAuthFlag.clear();
}
