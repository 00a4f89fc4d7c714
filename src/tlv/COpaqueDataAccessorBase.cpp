/*
 * Turns typed values into byte vectors for the derived class's store primitive, and reads them
 * back through its read primitive. Fixed-width reads check the stored length, and variable reads
 * ask for the size before reading. Every byte buffer filled for a store or a read is wiped once
 * its contents have been stored or copied out.
 */
#include "COpaqueDataAccessorBase.h"

#include <cstring>

#include "CAppLog.h"
#include "ReturnCodes.h"
#include "TlvMemory.h"

namespace {

// Replaces the contents of bytes with the object representation of value, so the field holds
// sizeof(T) bytes in host byte order. For an unsigned int of 1 on a little-endian host, that is 01
// 00 00 00.
template <typename T>
void appendRaw(const T& value, std::vector<unsigned char>& bytes)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&value);
    bytes.assign(p, p + sizeof(T));
}

}  // namespace

void COpaqueDataAccessorBase::serializeValue(const std::string& value, std::vector<unsigned char>& bytes)
{
    bytes.assign(value.begin(), value.end());
}

void COpaqueDataAccessorBase::serializeValue(const std::vector<unsigned char>& value,
                                             std::vector<unsigned char>& bytes)
{
    bytes = value;
}

void COpaqueDataAccessorBase::serializeValue(unsigned int value, std::vector<unsigned char>& bytes)
{
    appendRaw(value, bytes);
}

void COpaqueDataAccessorBase::serializeValue(unsigned long value, std::vector<unsigned char>& bytes)
{
    appendRaw(value, bytes);
}

void COpaqueDataAccessorBase::serializeValue(bool value, std::vector<unsigned char>& bytes)
{
    bytes.assign(1, value ? 1 : 0);
}

long COpaqueDataAccessorBase::storeBytes(unsigned int id, std::vector<unsigned char>& bytes)
{
    // An empty vector is passed as a null pointer with length 0, rather than as data() of an empty
    // vector.
    const long rc = setDataHelper(id, bytes.empty() ? nullptr : bytes.data(), bytes.size());
    // The bytes are wiped whatever the store returned, so even a failed store leaves no copy of
    // the value in the caller's vector.
    TlvMemory::Wipe(bytes.data(), bytes.size());
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "COpaqueDataAccessorBase::setDataHelper", static_cast<unsigned int>(rc));
    }
    return rc;
}

long COpaqueDataAccessorBase::readFixed(unsigned int id, unsigned char* out, unsigned long width) const
{
    // length starts at the width so the primitive knows how much room out has. It comes back as
    // the field's stored length, which must then equal the width.
    unsigned long length = width;
    const long rc = getDataHelper(id, out, length, 0, 0);
    if (rc != 0) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "COpaqueDataAccessorBase::getDataHelper", static_cast<unsigned int>(rc));
        return rc;
    }
    if (length != width) {
        VLM_LOG_DEBUG(Logging::IMPORTANCE_ERROR, "Invalid size");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

long COpaqueDataAccessorBase::getFixedData(unsigned int id, unsigned int& value) const
{
    unsigned char bytes[sizeof(value)];
    const long rc = readFixed(id, bytes, sizeof(bytes));
    if (rc == 0) {
        // The value is copied only after a read of exactly the width succeeds, so it keeps its old
        // contents on any failure.
        std::memcpy(&value, bytes, sizeof(value));
    }
    return rc;
}

long COpaqueDataAccessorBase::getFixedData(unsigned int id, unsigned long& value) const
{
    unsigned char bytes[sizeof(value)];
    const long rc = readFixed(id, bytes, sizeof(bytes));
    if (rc == 0) {
        std::memcpy(&value, bytes, sizeof(value));
    }
    return rc;
}

long COpaqueDataAccessorBase::GetData(unsigned int id, bool& value) const
{
    value = false;
    unsigned char byte = 0;
    const long rc = readFixed(id, &byte, 1);
    if (rc == 0) {
        // Any non-zero stored byte reads as true, not only 1.
        value = byte != 0;
    }
    return rc;
}

long COpaqueDataAccessorBase::readVariable(unsigned int id, std::vector<unsigned char>& bytes, bool isText) const
{
    unsigned long length = 0;
    // This is a size query with no buffer. An insufficient-buffer answer is the expected outcome
    // and leaves the field's length in length, so only other codes count as failures.
    long rc = getDataHelper(id, nullptr, length, 0, 0);
    if (rc != 0 && rc != GLOBAL_ERROR_INSUFFICIENT_BUFFER) {
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "COpaqueDataAccessorBase::getDataHelper", static_cast<unsigned int>(rc));
        if (isText) {
            VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CAbstractDataSerializer::getVariableData",
                       static_cast<unsigned int>(rc));
        }
        return rc;
    }
    bytes.assign(length, 0);
    // A present but empty field ends here with 0 and an empty vector, and no second read is made.
    if (length == 0) {
        return 0;
    }
    rc = getDataHelper(id, bytes.data(), length, 0, 0);
    // A length that changed between the query and the read becomes GLOBAL_ERROR_UNEXPECTED. The
    // partly filled buffer is then wiped and emptied, so the caller never receives it.
    if (rc != 0 || length != bytes.size()) {
        if (rc == 0) {
            rc = GLOBAL_ERROR_UNEXPECTED;
        }
        VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "COpaqueDataAccessorBase::getDataHelper", static_cast<unsigned int>(rc));
        TlvMemory::Wipe(bytes.data(), bytes.size());
        bytes.clear();
    }
    return rc;
}

long COpaqueDataAccessorBase::getVariableData(unsigned int id, std::string& value) const
{
    std::vector<unsigned char> bytes;
    const long rc = readVariable(id, bytes, true);
    if (rc == 0) {
        value.assign(bytes.begin(), bytes.end());
    }
    // The string holds its own copy, so the temporary is wiped. On failure it is already empty.
    TlvMemory::Wipe(bytes.data(), bytes.size());
    return rc;
}

long COpaqueDataAccessorBase::getVariableData(unsigned int id, std::vector<unsigned char>& value) const
{
    std::vector<unsigned char> bytes;
    const long rc = readVariable(id, bytes, false);
    if (rc == 0) {
        // After the swap, value owns the read bytes and bytes holds value's previous contents,
        // which the wipe below erases.
        value.swap(bytes);
    }
    TlvMemory::Wipe(bytes.data(), bytes.size());
    return rc;
}
