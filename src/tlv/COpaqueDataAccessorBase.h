// Typed access to numbered fields over two primitives that store and read
// the raw bytes of a field. Encodings: text as its characters (no NUL),
// unsigned int 4 and unsigned long 8 host-order bytes, bool 1 byte (1/0),
// byte vectors unchanged.
#pragma once

#include <string>
#include <vector>

class COpaqueDataAccessorBase {
public:
    virtual ~COpaqueDataAccessorBase() {}

    // Stores `length` bytes as field `id`; a return code.
    virtual long setDataHelper(unsigned int id, const unsigned char* data, unsigned long length) = 0;
    // Reads occurrence `occurrence` of field `id` into `buffer` (room `length`
    // on entry, the field's length after). The last argument is unused.
    virtual long getDataHelper(unsigned int id, unsigned char* buffer, unsigned long& length,
                               unsigned int occurrence, unsigned int) const = 0;

    // Serialises the value and stores it; a failure of the store is logged.
    template <typename T>
    long SetData(unsigned int id, const T& value)
    {
        std::vector<unsigned char> bytes;
        serializeValue(value, bytes);
        return storeBytes(id, bytes);
    }

    // Reads the first occurrence of the field. Text and bytes: the output is
    // changed only on success. Numbers: GLOBAL_ERROR_UNEXPECTED ("Invalid
    // size") for a stored length other than the width, output unchanged.
    // bool: the output is false unless a 1-byte value was read.
    long GetData(unsigned int id, std::string& value) const { return getVariableData(id, value); }
    long GetData(unsigned int id, std::vector<unsigned char>& value) const { return getVariableData(id, value); }
    long GetData(unsigned int id, unsigned int& value) const { return getFixedData(id, value); }
    long GetData(unsigned int id, unsigned long& value) const { return getFixedData(id, value); }
    long GetData(unsigned int id, bool& value) const;

protected:
    long getFixedData(unsigned int id, unsigned int& value) const;
    long getFixedData(unsigned int id, unsigned long& value) const;
    long getVariableData(unsigned int id, std::string& value) const;
    long getVariableData(unsigned int id, std::vector<unsigned char>& value) const;

private:
    static void serializeValue(const std::string& value, std::vector<unsigned char>& bytes);
    static void serializeValue(const std::vector<unsigned char>& value, std::vector<unsigned char>& bytes);
    static void serializeValue(unsigned int value, std::vector<unsigned char>& bytes);
    static void serializeValue(unsigned long value, std::vector<unsigned char>& bytes);
    static void serializeValue(bool value, std::vector<unsigned char>& bytes);

    // Stores and wipes the serialised bytes.
    long storeBytes(unsigned int id, std::vector<unsigned char>& bytes);
    long readFixed(unsigned int id, unsigned char* out, unsigned long width) const;
    // A failed size query of a text is also logged as the serialiser's.
    long readVariable(unsigned int id, std::vector<unsigned char>& bytes, bool isText) const;
};
