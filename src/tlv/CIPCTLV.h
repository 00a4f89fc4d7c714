// Body of an IPC message exchanged with the agent service: a TLV list plus
// the message id, type, routing words and response flag, framed into a
// CIpcMessage and built back from a received one. With a value obfuscator
// (IDataCrypt) every value is stored obfuscated and revealed when read.
//
// Attribute encodings used by the message classes: basic (16-bit basic item),
// number (value item with the variable's raw host-order bytes), string (text
// plus one NUL), wide string (4-byte units plus a NUL unit), bytes.
// A message is built and read by one thread and handed over whole.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "CIpcResponseInfo.h"
#include "CTLV.h"
#include "IpcMessageId.h"
#include "IpcMessageType.h"
#include "ReturnCodes.h"

class CIpcMessage;
class IDataCrypt;
class IIpcResponseCB;

// Factory of value obfuscators (CDataCrypt::CreateDataCrypt).
typedef long (*PFDataCryptCreate)(IDataCrypt*&);

class CIPCTLV : protected CTLV, public CIpcResponseInfo {
public:
    // Largest value, and largest header plus body of a framed message.
    static const unsigned int MAX_VALUE_LENGTH = 0xFFFF;

    // A message that expects no response (routing words 0).
    CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, PFDataCryptCreate factory = nullptr);
    // A request: the response handle is the callback's address.
    // TLV_ERROR_BAD_PARAMETER for a null callback (the factory is then not called).
    CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, IIpcResponseCB* callback,
            PFDataCryptCreate factory = nullptr);
    // The response to `request`: its routing words, response flag set.
    CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, const CIpcResponseInfo& request,
            PFDataCryptCreate factory = nullptr);
    // A received message: routing, type (low 5 bits) and id from the header,
    // then the body parsed. TLV_ERROR_INVALID_BUFFER (logged, no items) unless
    // the header length is 26 and header plus body lie within the buffer; a
    // body that does not parse gives its code and no items.
    CIPCTLV(long& result, const CIpcMessage& message, PFDataCryptCreate factory = nullptr);

    // Destroys the obfuscator, then wipes and deletes every item.
    ~CIPCTLV() override;

    // A new framed message holding the serialised list (values as stored);
    // the caller releases it with destroyIpcMessage. On failure `message` is
    // null: the builder's code for a body of 65536 bytes or more.
    long getIpcMessage(CIpcMessage*& message) const;

    IPC_MESSAGE_ID GetIpcMessageId() const { return m_id; }
    IPC_MESSAGE_TYPE GetIpcMessageType() const { return m_type; }
    bool IsResponseMessage() const { return m_isResponse; }

    // Appends a value attribute, obfuscated when the message obfuscates. With
    // `sizeCheck`, TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED when the framed message
    // would exceed 65535 bytes. TLV_ERROR_MAX_VALUE_LEN_EXCEEDED for an
    // obfuscated value of 65536 bytes or more. Nothing appended on failure.
    long AddAttribute(unsigned short type, unsigned short length, const unsigned char* value, bool sizeCheck);
    long AddAttribute(unsigned short type, unsigned short length, const unsigned char* value) override;
    // Basic attribute; with an obfuscator a value item of the 2 host-order bytes.
    long AddAttribute(unsigned short type, unsigned short value) override;

    // Appends a string (text plus NUL); TLV_ERROR_MAX_VALUE_LEN_EXCEEDED for
    // 65535 bytes or more.
    long addStringValue(unsigned short type, const std::string& text);
    // Appends a wide string; TLV_ERROR_MAX_VALUE_LEN_EXCEEDED when 4 x
    // (characters + 1) reaches 65536.
    long addStringValue(unsigned short type, const std::wstring& text);
    // Appends bytes; TLV_ERROR_MAX_VALUE_LEN_EXCEEDED for 65536 or more.
    long addVectorValue(unsigned short type, const std::vector<unsigned char>& bytes);

    // Read string, wide-string and bytes attributes. The output is emptied
    // first; TLV_ERROR_NO_ATTRIBUTE when missing; an empty value is success.
    // The last character (or unit) of a string value is taken as its NUL.
    long getStringValue(unsigned int type, std::string& text, unsigned int occurrence = 0) const;
    long getStringValue(unsigned int type, std::wstring& text, unsigned int occurrence = 0) const;
    long getVectorValue(unsigned short type, std::vector<unsigned char>& bytes,
                        unsigned int occurrence = 0) const;

    // Reads of CTLV, revealing obfuscated values. With an obfuscator the
    // pointer read is refused (TLV_ERROR_NOT_IMPLEMENTED) and the basic read
    // needs a value of exactly 2 bytes (else TLV_ERROR_NOT_TV_FIELD).
    long GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                      unsigned char* buffer) const override;
    long GetAttribute(unsigned int handle, unsigned short& type, unsigned short& value) const override;
    long GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                      const unsigned char** value) const override;

    using CTLV::GetAttributeCount;
    using CTLV::GetInfoByType;
    using CTLV::HasAttribute;

protected:
    // Single-valued setters of the message classes: replace the first item
    // of `type` when there is one, else append (obfuscating as AddAttribute).
    long setValueAttribute(unsigned short type, unsigned int length, const unsigned char* value);
    long setBasicAttribute(unsigned short type, unsigned short value);
    // String value with its NUL; TLV_ERROR_MAX_VALUE_LEN_EXCEEDED for 65535
    // characters or more.
    long setStringAttribute(unsigned short type, const std::string& text);
    template <typename T>
    long setNumberAttribute(unsigned short type, const T& value)
    {
        return setValueAttribute(type, sizeof(T), reinterpret_cast<const unsigned char*>(&value));
    }

    // A flag carried as a 1-byte value item: 1 or 0; read as true when not 0,
    // the output written only on success.
    long setByteFlagAttribute(unsigned short type, bool value)
    {
        const unsigned char byte = value ? 1 : 0;
        return setValueAttribute(type, 1, &byte);
    }
    long getByteFlagAttribute(unsigned short type, bool& value) const
    {
        unsigned char byte = 0;
        const long rc = getNumberAttribute(type, byte);
        if (rc == 0) {
            value = byte != 0;
        }
        return rc;
    }

    // Reads a number of exactly sizeof(T) bytes; the output is written only
    // on success. A value of another length: TLV_ERROR_INSUFFICIENT_BUFFER
    // when longer, TLV_ERROR_INVALID_BUFFER when shorter.
    template <typename T>
    long getNumberAttribute(unsigned int type, T& value, unsigned int occurrence = 0) const
    {
        unsigned char bytes[sizeof(T)];
        unsigned int length = sizeof(T);
        long rc = GetInfoByType(type, bytes, length, occurrence);
        if (rc == 0 && length != sizeof(T)) {
            rc = TLV_ERROR_INVALID_BUFFER;
        }
        if (rc == 0) {
            std::memcpy(&value, bytes, sizeof(T));
        }
        return rc;
    }

    // String getter of the message classes: the output changes only on success.
    long getStringAttribute(unsigned int type, std::string& text, unsigned int occurrence = 0) const;

    // Receiving constructors of the message classes: when `result` is 0 and
    // the message's id or type differs, `result` becomes TLV_ERROR_BAD_PARAMETER.
    void checkReceived(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type) const;

private:
    // Runs the factory into m_dataCrypt; its failure is logged and returned.
    long createDataCrypt(PFDataCryptCreate factory);
    // Obfuscates into a buffer that the caller releases with CryptMemFree.
    long obfuscate(const unsigned char* value, unsigned int length, unsigned char*& out,
                   unsigned int& outLength) const;
    // Current body size for the size check.
    long bodySize(unsigned int& size) const;

    IPC_MESSAGE_ID m_id;
    IPC_MESSAGE_TYPE m_type;
    bool m_isResponse;
    IDataCrypt* m_dataCrypt;
};
