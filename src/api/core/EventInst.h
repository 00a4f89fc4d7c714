// One queued notice, window-manager hint or state change of the event queue.
// The text is wiped when the instance is destroyed.
#pragma once

#include <string>

#include "MessageType.h"
#include "SecureString.h"
#include "VPNState.h"
#include "WMHint.h"

class MsgWithArg;

class EventInst {
public:
    // A notice; the text is translated here (unchanged when it has no translation).
    EventInst(const std::string& text, MessageType type, bool sensitive);
    // A notice from a catalogued message; translated with its arguments filled in.
    EventInst(MsgWithArg& message, MessageType type, bool sensitive);
    // A state change; the text arrives translated and is kept as given.
    EventInst(const VPNState& state, const VPNSubState& subState, const std::string& text);
    // A window-manager hint.
    EventInst(WMHint hint, WMHintReason reason);
    virtual ~EventInst();

    EventInst(const EventInst&) = delete;
    EventInst& operator=(const EventInst&) = delete;

    const std::string& getText() const { return m_text; }
    MessageType getType() const { return m_type; }
    // 0xFFFFFFFF when the instance is not a state change.
    VPNState getState() const { return m_state; }
    VPNSubState getSubState() const { return m_subState; }
    WMHint getHint() const { return m_hint; }
    WMHintReason getHintReason() const { return m_hintReason; }
    bool isSensitive() const { return m_sensitive; }

private:
    EventInst(const SecureString<std::string>& translated, MessageType type, bool sensitive);

    SecureString<std::string> m_text;
    MessageType m_type;
    VPNState m_state;
    VPNSubState m_subState;
    WMHint m_hint;
    WMHintReason m_hintReason;
    bool m_sensitive;
};
