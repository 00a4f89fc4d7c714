// A receiver of the depot's incoming messages, registered per message type.
// Called on the depot's reactor thread; a message is valid only during the
// call. Only the handler registered for type 5 hears about registrations.
#pragma once

class CIpcMessage;
class CMessageTypeBitmapTlv;

class IIpcDepotMessageCB {
public:
    // A request or notice of a registered type. The three flags describe the
    // sender's negotiated bitmap: bit 2 (principal), exactly 0x519 (user
    // interface only), bit 11 (management). Set respondIncapable to have the
    // depot answer with an incapable acknowledgement.
    virtual void OnIpcDepotMessage(CIpcMessage& message, bool fromPrincipalApp, bool fromUiOnlyApp,
                                   bool fromMgmtApp, bool& respondIncapable) = 0;
    virtual void OnPrincipalAppRegistered(CMessageTypeBitmapTlv& negotiation) = 0;
    virtual void OnPrincipalAppGone() = 0;
    virtual void OnMgmtAppRegistered(CMessageTypeBitmapTlv& negotiation) = 0;
    virtual void OnMgmtAppGone() = 0;
    // The active client policy returned in negotiation answers.
    virtual void QueryActiveClientPolicy(unsigned& policy) = 0;
    virtual ~IIpcDepotMessageCB() {}
};
