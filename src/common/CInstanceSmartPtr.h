// Holder of one acquisition of a counted singleton or multiton instance: the
// owner fills it with the result of T::acquireInstance(...) and the holder
// gives the acquisition back when destroyed or reset. T either has a static
// releaseInstance(T*) or a member releaseInstance(). Not copyable.
#pragma once

#include <type_traits>
#include <utility>

template <typename T>
class CInstanceSmartPtr {
public:
    explicit CInstanceSmartPtr(T* instance = nullptr) : m_pInstance(instance) {}
    CInstanceSmartPtr(CInstanceSmartPtr&& other) noexcept : m_pInstance(other.m_pInstance) { other.m_pInstance = nullptr; }
    CInstanceSmartPtr& operator=(CInstanceSmartPtr&& other) noexcept
    {
        if (this != &other) {
            reset(other.m_pInstance);
            other.m_pInstance = nullptr;
        }
        return *this;
    }
    CInstanceSmartPtr(const CInstanceSmartPtr&) = delete;
    CInstanceSmartPtr& operator=(const CInstanceSmartPtr&) = delete;

    virtual ~CInstanceSmartPtr() { reset(); }

    // Gives the held acquisition back (if any) and holds instance instead.
    void reset(T* instance = nullptr)
    {
        T* old = m_pInstance;
        m_pInstance = instance;
        if (old != nullptr) {
            release(old, 0);
        }
    }

    T* get() const { return m_pInstance; }
    T* operator->() const { return m_pInstance; }
    T& operator*() const { return *m_pInstance; }
    explicit operator bool() const { return m_pInstance != nullptr; }

private:
    // Static T::releaseInstance(T*) when T has one, else the member form.
    template <typename U>
    static auto release(U* instance, int) -> decltype(U::releaseInstance(instance), void())
    {
        U::releaseInstance(instance);
    }
    template <typename U>
    static void release(U* instance, long)
    {
        instance->releaseInstance();
    }

    T* m_pInstance;
};
