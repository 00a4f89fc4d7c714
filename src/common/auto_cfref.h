// Holder of one CoreFoundation reference (or null), for any reference type
// whose objects are counted with CFRetain/CFRelease.
#pragma once

#include "CFBase.h"

template <typename T>
class auto_cfref {
public:
    auto_cfref() : m_ref(nullptr) {}
    // Adopts the reference without retaining it: a Create or Copy result
    // comes with one count, which the holder now owns.
    auto_cfref(T ref) : m_ref(ref) {}
    // A copy takes a count of its own.
    auto_cfref(const auto_cfref& other) : m_ref(other.m_ref) { retain(); }
    auto_cfref& operator=(const auto_cfref& other)
    {
        if (m_ref != other.m_ref) {
            T old = m_ref;
            m_ref = other.m_ref;
            retain();
            if (old) {
                CFRelease(old);
            }
        }
        return *this;
    }
    ~auto_cfref() { release(); }

    // Gives the held count back (CFRelease when not null) and empties the
    // holder, so that a later release or the destructor gives back nothing twice.
    void release()
    {
        if (m_ref) {
            CFRelease(m_ref);
            m_ref = nullptr;
        }
    }
    // Takes one more count (CFRetain when not null); the holder still gives back only one.
    void retain()
    {
        if (m_ref) {
            CFRetain(m_ref);
        }
    }
    // Releases the held reference and adopts another one.
    void reset(T ref = nullptr)
    {
        T old = m_ref;
        m_ref = ref;
        if (old) {
            CFRelease(old);
        }
    }
    // Hands the reference and its count to the caller; the holder is left empty.
    T detach()
    {
        T ref = m_ref;
        m_ref = nullptr;
        return ref;
    }

    T get() const { return m_ref; }
    operator T() const { return m_ref; }
    // Out-parameter of a Create or Copy call: the old reference is released
    // first and the holder owns what the call stores.
    T* operator&()
    {
        release();
        return &m_ref;
    }

private:
    T m_ref;
};
