// Code-to-text translation through a map, and a 32-bit (or other unsigned)
// bit set with an iterator over its set bits. Plain values: one thread at a
// time per object.
#pragma once

#include <cstddef>
#include <iterator>
#include <map>

#include "CAppLog.h"
#include "ReturnCodes.h"

template <typename Key, typename Text>
class CTranslateFromMap {
public:
    explicit CTranslateFromMap(const std::map<Key, Text>& map) : m_map(map) {}
    virtual ~CTranslateFromMap() = default;

    // 0 and the text, or GLOBAL_ERROR_BAD_PARAMETER when the key has none
    // (text unchanged).
    unsigned long Translate(const Key& key, Text& text) const
    {
        typename std::map<Key, Text>::const_iterator found = m_map.find(key);
        if (found == m_map.end())
            return GLOBAL_ERROR_BAD_PARAMETER;
        text = found->second;
        return 0;
    }

    // Writes the text of each key of [first, last) to out, in order. The first
    // key without a text stops the walk: it is logged and its code returned;
    // the texts written before it stay.
    template <typename InputIt, typename OutputIt>
    unsigned long Translate(InputIt first, InputIt last, OutputIt out) const
    {
        for (; first != last; ++first) {
            Text text;
            unsigned long rc = Translate(*first, text);
            if (rc != 0) {
                VLM_LOG_RC(Logging::IMPORTANCE_ERROR, "CTranslateFromMap::Translate", rc);
                return rc;
            }
            *out = text;
            ++out;
        }
        return 0;
    }

private:
    std::map<Key, Text> m_map;
};

template <typename Bits>
class CBitmapData {
public:
    static constexpr unsigned int kWidth = sizeof(Bits) * 8;

    // Input iterator state: a bit position (kWidth is the end) and the bit set.
    class CBitmapDataBitIteratorBase {
    public:
        typedef std::input_iterator_tag iterator_category;
        typedef Bits value_type;
        typedef std::ptrdiff_t difference_type;
        typedef const Bits* pointer;
        typedef Bits reference;

        CBitmapDataBitIteratorBase(unsigned int position, Bits bits) : m_position(position), m_bits(bits) {}
        virtual ~CBitmapDataBitIteratorBase() = default;

        // The bit's value (1 << position, masked with the set), 0 at the end.
        Bits operator*() const
        {
            return m_position >= kWidth ? Bits(0) : static_cast<Bits>((Bits(1) << m_position) & m_bits);
        }
        bool operator==(const CBitmapDataBitIteratorBase& other) const
        {
            return m_position == other.m_position && m_bits == other.m_bits;
        }
        bool operator!=(const CBitmapDataBitIteratorBase& other) const { return !(*this == other); }

    protected:
        unsigned int m_position;
        Bits m_bits;
    };

    // Visits the set bits from the lowest upwards.
    class CBitmapDataSetBitIterator : public CBitmapDataBitIteratorBase {
    public:
        CBitmapDataSetBitIterator(unsigned int position, Bits bits) : CBitmapDataBitIteratorBase(position, bits)
        {
            skipClear();
        }
        CBitmapDataSetBitIterator& operator++()
        {
            if (this->m_position < kWidth) {
                ++this->m_position;
                skipClear();
            }
            return *this;
        }
        CBitmapDataSetBitIterator operator++(int)
        {
            CBitmapDataSetBitIterator before(*this);
            ++*this;
            return before;
        }

    private:
        // Moves forward to the next set bit at or after the position, or to the end.
        void skipClear()
        {
            while (this->m_position < kWidth && ((Bits(1) << this->m_position) & this->m_bits) == 0)
                ++this->m_position;
        }
    };

    explicit CBitmapData(Bits bits) : m_bits(bits) {}
    virtual ~CBitmapData() = default;

    CBitmapDataSetBitIterator begin() const { return CBitmapDataSetBitIterator(0, m_bits); }
    CBitmapDataSetBitIterator end() const { return CBitmapDataSetBitIterator(kWidth, m_bits); }

private:
    Bits m_bits;
};
