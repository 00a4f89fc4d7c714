/*
 * Builds the entries of the event queue. The two notice constructors translate their text through
 * the message catalog, then pass it to one private constructor. State changes and hints fill only
 * their own fields and leave the others at neutral values.
 */
#include "EventInst.h"

#include "MsgCatalog.h"

namespace {

// Marks an entry that is not a state change; getState() returns it for notices and hints.
constexpr VPNState kEventNoState = static_cast<VPNState>(0xFFFFFFFFu);

// Moves a translation into wiped storage, wiping the working copy.
SecureString<std::string> keep(std::string& out)
{
    // The copy is made before the wipe, so afterwards the translation exists only in the returned
    // secure string.
    SecureString<std::string> result(out);
    SecureString<std::string>::Reset(out);
    return result;
}

SecureString<std::string> translateEventText(const std::string& text)
{
    std::string out;
    MsgCatalog::getMessage(text.c_str(), out);
    return keep(out);
}

SecureString<std::string> translateEventText(MsgWithArg& message)
{
    std::string out;
    MsgCatalog::getMessage(message, out, true);
    return keep(out);
}

}  // namespace

EventInst::EventInst(const std::string& text, MessageType type, bool sensitive)
    : EventInst(translateEventText(text), type, sensitive)
{
}

EventInst::EventInst(MsgWithArg& message, MessageType type, bool sensitive)
    : EventInst(translateEventText(message), type, sensitive)
{
}

EventInst::EventInst(const SecureString<std::string>& translated, MessageType type, bool sensitive)
    : m_text(translated),
      m_type(type),
      m_state(kEventNoState),
      m_subState(VPNSS_NORMAL),
      m_hint(WMHint_Minimize),
      m_hintReason(WMHintReason_None),
      m_sensitive(sensitive)
{
}

// The text is stored untranslated and the entry is never sensitive.
EventInst::EventInst(const VPNState& state, const VPNSubState& subState, const std::string& text)
    : m_text(text),
      m_type(MsgType_Status),
      m_state(state),
      m_subState(subState),
      m_hint(WMHint_Minimize),
      m_hintReason(WMHintReason_None),
      m_sensitive(false)
{
}

// The text stays empty; only the hint and its reason carry meaning.
EventInst::EventInst(WMHint hint, WMHintReason reason)
    : m_type(MsgType_Status),
      m_state(kEventNoState),
      m_subState(VPNSS_NORMAL),
      m_hint(hint),
      m_hintReason(reason),
      m_sensitive(false)
{
}

EventInst::~EventInst() = default;
