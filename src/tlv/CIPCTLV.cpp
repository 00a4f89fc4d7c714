/*
 * Wraps a TLV container as an IPC message whose id, type and response routing come from arguments,
 * a request or a received message. A crypt object may be made through a factory; when it exists,
 * each added or replaced value is encrypted before storage, and each read decrypts into temporary
 * memory that is wiped or freed afterward. Without it, values pass through CTLV as they are.
 * getIpcMessage measures the body with a null GetTLV, builds a message of that size and copies the
 * body after the fixed header. The crypt object is owned here and destroyed before the items are
 * cleared.
 */
#include "CIPCTLV.h"

#include <cwchar>

#include "CAppLog.h"
#include "CIpcMessage.h"
#include "IDataCrypt.h"
#include "TlvMemory.h"

namespace {

// IPC header plus one item header: what a value adds to a framed message
// beyond its own bytes.
const unsigned int kFramingOverhead = CIpcMessage::HEADER_LENGTH + CSingleTLV::HEADER_SIZE;

// Logs an error return code under the caller's function name and the name of the call that failed.
inline void logIPCFailure(const char* function, const char* callee, long rc)
{
    CAppLog::LogReturnCode(function, __FILE__, __LINE__, Logging::IMPORTANCE_ERROR, callee,
                           static_cast<unsigned int>(rc), nullptr, nullptr);
}

// Characters of a stored string value: up to its first NUL, the last byte
// standing for the NUL in any case.
inline size_t storedTextLength(const unsigned char* stored, unsigned int length)
{
    // Example: a stored value of length 6 holding "abc" and three NULs gives 3. If none of the
    // first 5 bytes is NUL the result is 5, so the last byte is never copied. A zero length gives
    // an empty text.
    return length == 0 ? 0 : strnlen(reinterpret_cast<const char*>(stored), length - 1);
}

// Appends the units of a stored wide string up to its first NUL unit; the
// last whole unit stands for the NUL unit.
void appendWideUnits(const unsigned char* stored, unsigned int length, std::wstring& text)
{
    // Only whole units count. With 4-byte wchar_t, a 10-byte value gives 2 units, and the loop
    // appends at most the first.
    const size_t units = length / sizeof(wchar_t);
    for (size_t i = 0; i + 1 < units; ++i) {
        wchar_t unit;
        // memcpy reads each unit without assuming the stored bytes are aligned for wchar_t.
        std::memcpy(&unit, stored + i * sizeof(wchar_t), sizeof(unit));
        if (unit == 0) {
            break;
        }
        text.push_back(unit);
    }
}

}  // namespace

// The response info base is default-constructed. result is 0 when no factory is given, else the
// factory's outcome.
CIPCTLV::CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, PFDataCryptCreate factory)
    : m_id(id), m_type(type), m_isResponse(false), m_dataCrypt(nullptr)
{
    result = createDataCrypt(factory);
}

// The callback pointer is carried as the response handle, with zero request and peer ids. A null
// callback fails before any crypt object is made.
CIPCTLV::CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, IIpcResponseCB* callback,
                 PFDataCryptCreate factory)
    : CIpcResponseInfo(reinterpret_cast<uint64_t>(callback), 0, 0),
      m_id(id),
      m_type(type),
      m_isResponse(false),
      m_dataCrypt(nullptr)
{
    if (callback == nullptr) {
        result = TLV_ERROR_BAD_PARAMETER;
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CIPCTLV", static_cast<unsigned int>(result));
        return;
    }
    result = createDataCrypt(factory);
}

// Copies handle, request id and peer id from the request so the reply can be routed back;
// m_isResponse is passed on to buildIpcMessage.
CIPCTLV::CIPCTLV(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type, const CIpcResponseInfo& request,
                 PFDataCryptCreate factory)
    : CIpcResponseInfo(request.getResponseHandle(), request.getRequestId(), request.getPeerId()),
      m_id(id),
      m_type(type),
      m_isResponse(true),
      m_dataCrypt(nullptr)
{
    result = createDataCrypt(factory);
}

// Id and type are taken from the message as received, so subclasses confirm them with
// checkReceived. The body is parsed only after the crypt object exists and the message passes
// isWellFormed. Stored values stay encrypted and are decrypted on read.
CIPCTLV::CIPCTLV(long& result, const CIpcMessage& message, PFDataCryptCreate factory)
    : CIpcResponseInfo(message.getResponseHandle(), message.getRequestId(), message.getPeerId()),
      m_id(message.getMessageId()),
      m_type(message.getMessageType()),
      m_isResponse(false),
      m_dataCrypt(nullptr)
{
    result = createDataCrypt(factory);
    if (result != 0) {
        return;
    }
    if (!message.isWellFormed()) {
        result = TLV_ERROR_INVALID_BUFFER;
        VLM_LOG_RC_MSG(Logging::IMPORTANCE_ERROR, "CIpcMessage::isWellFormed", static_cast<unsigned int>(result),
                       "header length %u, body length %u, buffer %u", message.getHeaderLength(),
                       message.getBodyLength(), message.getBufferSize());
        return;
    }
    const unsigned int bodyLength = message.getBodyLength();
    // An empty body leaves the container empty and result at 0.
    if (bodyLength == 0) {
        return;
    }
    result = SetTLV(message.getBytes() + message.getHeaderLength(), bodyLength);
    if (result != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTLV::SetTLV", static_cast<unsigned int>(result));
    }
}

CIPCTLV::~CIPCTLV()
{
    // The crypt object is released through its own DestroyDataCrypt, and the pointer is reset
    // before the items are cleared.
    if (m_dataCrypt != nullptr) {
        m_dataCrypt->DestroyDataCrypt();
        m_dataCrypt = nullptr;
    }
    Clear();
}

long CIPCTLV::createDataCrypt(PFDataCryptCreate factory)
{
    // A null factory means values are stored in plain form.
    if (factory == nullptr) {
        return 0;
    }
    IDataCrypt* crypt = nullptr;
    const long rc = factory(crypt);
    if (rc != 0) {
        logIPCFailure(__FUNCTION__, "IDataCrypt::PFDataCryptCreate", rc);
        // A failing factory may still hand back an object, so it is destroyed here and m_dataCrypt
        // stays null.
        if (crypt != nullptr) {
            crypt->DestroyDataCrypt();
        }
        return rc;
    }
    // Success with no object is treated as a failure.
    if (crypt == nullptr) {
        logIPCFailure(__FUNCTION__, "IDataCrypt::PFDataCryptCreate", TLV_ERROR_NULL_POINTER);
        return TLV_ERROR_NULL_POINTER;
    }
    m_dataCrypt = crypt;
    return 0;
}

void CIPCTLV::checkReceived(long& result, IPC_MESSAGE_ID id, IPC_MESSAGE_TYPE type) const
{
    // Only a construction that has succeeded so far can be turned into TLV_ERROR_BAD_PARAMETER by
    // an id or type mismatch.
    if (result == 0 && (m_id != id || m_type != type)) {
        result = TLV_ERROR_BAD_PARAMETER;
    }
}

long CIPCTLV::bodySize(unsigned int& size) const
{
    size = 0;
    // A null buffer asks GetTLV for the needed size. TLV_ERROR_INSUFFICIENT_BUFFER is taken as
    // success, since size then holds that length.
    const long rc = GetTLV(nullptr, size);
    if (rc != 0 && rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        logIPCFailure(__FUNCTION__, "CTLV::GetTLV", rc);
        return rc;
    }
    return 0;
}

long CIPCTLV::getIpcMessage(CIpcMessage*& message) const
{
    // message stays null on every failure and is set only after the body has been copied in.
    message = nullptr;
    unsigned int size = 0;
    long rc = bodySize(size);
    if (rc != 0) {
        return rc;
    }
    CIpcMessage* built = nullptr;
    rc = CIpcMessage::buildIpcMessage(built, size, m_id, m_type, *this, m_isResponse);
    if (rc != 0) {
        logIPCFailure(__FUNCTION__, "CIpcMessage::buildIpcMessage", rc);
        return rc;
    }
    // An empty body needs no copy. The body goes right after the fixed header, and a failed copy
    // destroys the partly built message.
    if (size != 0) {
        unsigned int length = size;
        rc = GetTLV(built->getBytes() + CIpcMessage::HEADER_LENGTH, length);
        if (rc != 0) {
            logIPCFailure(__FUNCTION__, "CTLV::GetTLV", rc);
            built->destroyIpcMessage();
            return rc;
        }
    }
    message = built;
    return 0;
}

// Encrypts into memory allocated by the crypt object, which the caller frees with CryptMemFree. It
// is called only when m_dataCrypt is set.
long CIPCTLV::obfuscate(const unsigned char* value, unsigned int length, unsigned char*& out,
                        unsigned int& outLength) const
{
    out = nullptr;
    outLength = 0;
    const long rc = m_dataCrypt->EncryptDataAlloc(value, length, out, outLength);
    if (rc != 0) {
        logIPCFailure(__FUNCTION__, "IDataCrypt::EncryptDataAlloc", rc);
        return rc;
    }
    // Encryption can make a value longer than MAX_VALUE_LENGTH, so it is checked after encrypting.
    // The output is freed here and out reset, leaving the caller nothing to free.
    if (outLength > MAX_VALUE_LENGTH) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Obfuscated value is greater 64K");
        m_dataCrypt->CryptMemFree(out, false);
        out = nullptr;
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return 0;
}

// With sizeCheck, the current body size is measured first. The item is refused when body, value
// and framing together would exceed MAX_VALUE_LENGTH, and the encrypted length is used when a
// crypt object exists.
long CIPCTLV::AddAttribute(unsigned short type, unsigned short length, const unsigned char* value, bool sizeCheck)
{
    unsigned int size = 0;
    if (sizeCheck) {
        const long rc = bodySize(size);
        if (rc != 0) {
            return rc;
        }
    }
    if (m_dataCrypt == nullptr) {
        // Example: a 100-byte body and a 200-byte value pass only if 300 plus the IPC and item
        // header sizes stays within MAX_VALUE_LENGTH.
        if (sizeCheck && size + length + kFramingOverhead > MAX_VALUE_LENGTH) {
            return TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED;
        }
        return CTLV::AddAttribute(type, length, value);
    }

    unsigned char* obfuscated = nullptr;
    unsigned int obfuscatedLength = 0;
    long rc = obfuscate(value, length, obfuscated, obfuscatedLength);
    if (rc != 0) {
        return rc;
    }
    if (sizeCheck && size + obfuscatedLength + kFramingOverhead > MAX_VALUE_LENGTH) {
        rc = TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED;
    } else {
        rc = CTLV::AddAttribute(type, static_cast<unsigned short>(obfuscatedLength), obfuscated);
        if (rc != 0) {
            logIPCFailure(__FUNCTION__, "CTLV::AddAttribute", rc);
        }
    }
    m_dataCrypt->CryptMemFree(obfuscated, false);
    return rc;
}

long CIPCTLV::AddAttribute(unsigned short type, unsigned short length, const unsigned char* value)
{
    // This overload never checks the total message size.
    return AddAttribute(type, length, value, false);
}

long CIPCTLV::AddAttribute(unsigned short type, unsigned short value)
{
    // Without a crypt object the value is stored as a basic item. With one, it becomes an
    // encrypted 2-byte value item, read back only through the basic GetAttribute overload.
    if (m_dataCrypt == nullptr) {
        return CTLV::AddAttribute(type, value);
    }
    return AddAttribute(type, sizeof(value), reinterpret_cast<const unsigned char*>(&value), false);
}

long CIPCTLV::setValueAttribute(unsigned short type, unsigned int length, const unsigned char* value)
{
    // The limit is checked before the length is narrowed to unsigned short. ReplaceAttribute then
    // replaces an item of that type already present, and no message size check is made.
    if (length > MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    if (m_dataCrypt == nullptr) {
        return ReplaceAttribute(type, static_cast<unsigned short>(length), value);
    }
    unsigned char* obfuscated = nullptr;
    unsigned int obfuscatedLength = 0;
    long rc = obfuscate(value, length, obfuscated, obfuscatedLength);
    if (rc != 0) {
        return rc;
    }
    rc = ReplaceAttribute(type, static_cast<unsigned short>(obfuscatedLength), obfuscated);
    if (rc != 0) {
        logIPCFailure(__FUNCTION__, "CTLV::AddAttribute", rc);
    }
    m_dataCrypt->CryptMemFree(obfuscated, false);
    return rc;
}

long CIPCTLV::setBasicAttribute(unsigned short type, unsigned short value)
{
    if (m_dataCrypt == nullptr) {
        // Same split as the basic AddAttribute: a plain basic item, or an encrypted 2-byte value.
        return ReplaceAttribute(type, value);
    }
    return setValueAttribute(type, sizeof(value), reinterpret_cast<const unsigned char*>(&value));
}

long CIPCTLV::setStringAttribute(unsigned short type, const std::string& text)
{
    // The stored length counts the terminating NUL, so "abc" is stored as 4 bytes. A text of
    // MAX_VALUE_LENGTH characters is refused.
    if (text.size() >= MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return setValueAttribute(type, static_cast<unsigned int>(text.size() + 1),
                             reinterpret_cast<const unsigned char*>(text.c_str()));
}

long CIPCTLV::addStringValue(unsigned short type, const std::string& text)
{
    if (text.size() >= MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return AddAttribute(type, static_cast<unsigned short>(text.size() + 1),
                        reinterpret_cast<const unsigned char*>(text.c_str()));
}

long CIPCTLV::addStringValue(unsigned short type, const std::wstring& text)
{
    // Units include the terminating NUL unit; with 4-byte wchar_t, "ab" is stored as 12 bytes.
    const size_t units = text.size() + 1;
    if (units * sizeof(wchar_t) > MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return AddAttribute(type, static_cast<unsigned short>(units * sizeof(wchar_t)),
                        reinterpret_cast<const unsigned char*>(text.c_str()));
}

long CIPCTLV::addVectorValue(unsigned short type, const std::vector<unsigned char>& bytes)
{
    // Bytes are stored as given with no terminator; an empty vector adds a zero-length item.
    if (bytes.size() > MAX_VALUE_LENGTH) {
        return TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    }
    return AddAttribute(type, static_cast<unsigned short>(bytes.size()), bytes.data());
}

long CIPCTLV::getStringValue(unsigned int type, std::string& text, unsigned int occurrence) const
{
    // text is cleared first, so it is empty on every failure.
    text.clear();
    if (m_dataCrypt == nullptr) {
        // Plain values are read where they are stored.
        const unsigned char* stored = nullptr;
        unsigned int length = 0;
        const long rc = GetInfoByType(type, stored, length, occurrence);
        if (rc == 0) {
            text.assign(reinterpret_cast<const char*>(stored), storedTextLength(stored, length));
        }
        return rc;
    }
    unsigned int length = 0;
    // A null buffer asks for the decrypted length. Any other answer, including success for an
    // empty value, is returned with text empty.
    long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, occurrence);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        return rc;
    }
    std::vector<unsigned char> buffer(length);
    rc = GetInfoByType(type, buffer.data(), length, occurrence);
    // The last byte is forced to NUL so the text ends inside the buffer. The decrypted copy is
    // wiped on every path.
    if (rc == 0 && length == buffer.size()) {
        buffer[length - 1] = 0;
        text.assign(reinterpret_cast<const char*>(buffer.data()));
    }
    TlvMemory::Wipe(buffer.data(), buffer.size());
    return rc;
}

// Unlike getStringValue, text keeps its old content on failure. On success that old content is
// wiped before it is replaced.
long CIPCTLV::getStringAttribute(unsigned int type, std::string& text, unsigned int occurrence) const
{
    if (m_dataCrypt == nullptr) {
        const unsigned char* stored = nullptr;
        unsigned int length = 0;
        const long rc = GetInfoByType(type, stored, length, occurrence);
        if (rc == 0) {
            TlvMemory::Wipe(&text[0], text.size());
            text.assign(reinterpret_cast<const char*>(stored), storedTextLength(stored, length));
        }
        return rc;
    }
    std::string value;
    const long rc = getStringValue(type, value, occurrence);
    if (rc == 0) {
        // Swapping moves the old text into value, so the wipe below clears it.
        text.swap(value);
    }
    TlvMemory::Wipe(&value[0], value.size());
    return rc;
}

long CIPCTLV::getStringValue(unsigned int type, std::wstring& text, unsigned int occurrence) const
{
    text.clear();
    if (m_dataCrypt == nullptr) {
        const unsigned char* stored = nullptr;
        unsigned int length = 0;
        const long rc = GetInfoByType(type, stored, length, occurrence);
        if (rc == 0) {
            // Plain and decrypted bytes both go through appendWideUnits, so the last whole unit is
            // always dropped.
            appendWideUnits(stored, length, text);
        }
        return rc;
    }
    unsigned int length = 0;
    long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, occurrence);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        return rc;
    }
    std::vector<unsigned char> buffer(length);
    rc = GetInfoByType(type, buffer.data(), length, occurrence);
    if (rc == 0 && length == buffer.size()) {
        appendWideUnits(buffer.data(), length, text);
    }
    TlvMemory::Wipe(buffer.data(), buffer.size());
    return rc;
}

long CIPCTLV::getVectorValue(unsigned short type, std::vector<unsigned char>& bytes, unsigned int occurrence) const
{
    bytes.clear();
    if (m_dataCrypt == nullptr) {
        const unsigned char* stored = nullptr;
        unsigned int length = 0;
        const long rc = GetInfoByType(type, stored, length, occurrence);
        // Bytes are copied exactly, with no NUL handling; a zero-length item leaves bytes empty.
        if (rc == 0 && length != 0) {
            bytes.assign(stored, stored + length);
        }
        return rc;
    }
    unsigned int length = 0;
    long rc = GetInfoByType(type, static_cast<unsigned char*>(nullptr), length, occurrence);
    if (rc != TLV_ERROR_INSUFFICIENT_BUFFER) {
        return rc;
    }
    std::vector<unsigned char> buffer(length);
    rc = GetInfoByType(type, buffer.data(), length, occurrence);
    if (rc == 0 && length == buffer.size()) {
        // After the swap, buffer holds the caller's old content, which the following wipe clears.
        bytes.swap(buffer);
    }
    TlvMemory::Wipe(buffer.data(), buffer.size());
    return rc;
}

// With a crypt object, the item at handle is decrypted. length is the room in buffer on entry and
// the decrypted length on return. When the room is too small, length gets the needed size and
// TLV_ERROR_INSUFFICIENT_BUFFER is returned with type unchanged.
long CIPCTLV::GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                           unsigned char* buffer) const
{
    if (m_dataCrypt == nullptr) {
        return CTLV::GetAttribute(handle, type, length, buffer);
    }
    unsigned short storedType = 0;
    unsigned short storedLength = 0;
    const unsigned char* stored = nullptr;
    long rc = CTLV::GetAttribute(handle, storedType, storedLength, &stored);
    if (rc != 0) {
        // TLV_ERROR_NO_MORE_DATA marks the end of iteration and is not logged.
        if (rc != TLV_ERROR_NO_MORE_DATA) {
            logIPCFailure(__FUNCTION__, "CTLV::GetAttribute", rc);
        }
        return rc;
    }
    unsigned char* revealed = nullptr;
    unsigned int revealedLength = 0;
    rc = m_dataCrypt->DecryptDataAlloc(stored, storedLength, revealed, revealedLength);
    if (rc != 0) {
        logIPCFailure(__FUNCTION__, "IDataCrypt::DecryptData", rc);
        return rc;
    }
    // A null buffer counts as zero room, whatever length says.
    const unsigned short room = buffer == nullptr ? 0 : length;
    if (revealedLength > MAX_VALUE_LENGTH) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "unobfuscated value is greater 64K");
        rc = TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
    } else if (revealedLength > room) {
        length = static_cast<unsigned short>(revealedLength);
        rc = TLV_ERROR_INSUFFICIENT_BUFFER;
    } else {
        if (revealedLength != 0) {
            std::memcpy(buffer, revealed, revealedLength);
        }
        type = storedType;
        length = static_cast<unsigned short>(revealedLength);
    }
    // The decrypted copy is freed on every path after a successful decrypt.
    m_dataCrypt->CryptMemFree(revealed, true);
    return rc;
}

long CIPCTLV::GetAttribute(unsigned int handle, unsigned short& type, unsigned short& value) const
{
    if (m_dataCrypt == nullptr) {
        return CTLV::GetAttribute(handle, type, value);
    }
    // Decrypts into a 2-byte stack buffer. A value of any other length, longer or shorter, is
    // reported as TLV_ERROR_NOT_TV_FIELD, and the buffer is wiped afterward.
    unsigned char bytes[sizeof(value)];
    unsigned short length = sizeof(bytes);
    unsigned short itemType = 0;
    long rc = GetAttribute(handle, itemType, length, bytes);
    if (rc == TLV_ERROR_INSUFFICIENT_BUFFER || (rc == 0 && length != sizeof(bytes))) {
        rc = TLV_ERROR_NOT_TV_FIELD;
    }
    if (rc == 0) {
        std::memcpy(&value, bytes, sizeof(value));
        type = itemType;
    }
    TlvMemory::Wipe(bytes, sizeof(bytes));
    return rc;
}

long CIPCTLV::GetAttribute(unsigned int handle, unsigned short& type, unsigned short& length,
                           const unsigned char** value) const
{
    if (m_dataCrypt == nullptr) {
        return CTLV::GetAttribute(handle, type, length, value);
    }
    // With a crypt object the stored bytes are encrypted, so no pointer to them is handed out.
    return TLV_ERROR_NOT_IMPLEMENTED;
}
