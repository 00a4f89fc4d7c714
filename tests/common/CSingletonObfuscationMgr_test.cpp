#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CInstanceSmartPtr.h"
#include "CSingletonObfuscationMgr.h"
#include "ReturnCodes.h"

TEST(CSingletonObfuscationMgr, CountsAcquisitions)
{
    // Before any creation there is nothing to acquire.
    EXPECT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());

    CSingletonObfuscationMgr* created = nullptr;
    ASSERT_EQ(0u, CSingletonObfuscationMgr::createSingletonInstance(created, nullptr, 0, false));
    ASSERT_NE(nullptr, created);

    // Presetting second to created shows that a refused creation writes null into it.
    CSingletonObfuscationMgr* second = created;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED,
              CSingletonObfuscationMgr::createSingletonInstance(second, nullptr, 0, false));
    EXPECT_EQ(nullptr, second);

    {
        CInstanceSmartPtr<CSingletonObfuscationMgr> held(CSingletonObfuscationMgr::acquireInstance());
        EXPECT_EQ(created, held.get());
        CSingletonObfuscationMgr::releaseInstance(created);  // the creator's acquisition
        // Still alive through the holder; a new one cannot be made yet.
        EXPECT_EQ(OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED,
                  CSingletonObfuscationMgr::createSingletonInstance(second, nullptr, 0, false));
        unsigned int ref = 0;
        // After the creator's release, the holder's reference still keeps the instance usable.
        EXPECT_EQ(0u, held->GenerateSymmetricKey(ref));
    }
    // The holder's release was the last one, so the instance is no longer registered.
    EXPECT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());

    // A failed construction is handed out unregistered; releasing deletes it.
    unsigned char garbage[8] = {0x30, 1, 2, 3, 4, 5, 6, 7};
    CSingletonObfuscationMgr* failed = nullptr;
    // These bytes make construction fail with the OpenSSL error code, yet an object is still
    // handed out.
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_OPENSSL_LIB,
              CSingletonObfuscationMgr::createSingletonInstance(failed, garbage, sizeof(garbage), false));
    ASSERT_NE(nullptr, failed);
    // The failed object was never registered, so acquireInstance still finds nothing.
    EXPECT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());
    CSingletonObfuscationMgr::releaseInstance(failed);
}

// Both the IPC thread and the connection-manager thread encipher and
// decipher through the one instance and its shared cipher context.
TEST(CSingletonObfuscationMgr, ConcurrentUse)
{
    CSingletonObfuscationMgr* mgr = nullptr;
    ASSERT_EQ(0u, CSingletonObfuscationMgr::createSingletonInstance(mgr, nullptr, 0, false));
    unsigned int ref = 0;
    // One key is made before the threads start, and all of them encrypt and decrypt with it.
    ASSERT_EQ(0u, mgr->GenerateSymmetricKey(ref));

    std::atomic<int> failures(0);
    auto work = [&](char fill) {
        CInstanceSmartPtr<CSingletonObfuscationMgr> held(CSingletonObfuscationMgr::acquireInstance());
        for (int i = 0; i < 300; ++i) {
            // Plain lengths cycle from 1 to 40 bytes, each filled with the thread's own character.
            std::vector<unsigned char> plain(1 + i % 40, static_cast<unsigned char>(fill));
            ObfuscatedData* record = nullptr;
            unsigned long rc = held->SymmetricEncrypt(plain.data(), static_cast<unsigned int>(plain.size()), record);
            // 32 spare bytes give room for the decrypted data. length goes in as the capacity and
            // comes back as the number of bytes written.
            std::vector<unsigned char> out(plain.size() + 32);
            unsigned int length = static_cast<unsigned int>(out.size());
            if (rc == 0)
                rc = held->SymmetricDecrypt(record, out.data(), length);
            CSingletonObfuscationMgr::FreeObfuscatedData(record);
            out.resize(length);
            // Any error code or any mismatch with the plain text counts as a failure; the counter
            // is atomic because all three threads add to it.
            if (rc != 0 || out != plain)
                ++failures;
        }
    };
    std::thread a(work, 'a'), b(work, 'b'), c(work, 'c');
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(0, failures.load());
    // Each thread's holder has already released its reference, so this creator release is the last
    // one.
    CSingletonObfuscationMgr::releaseInstance(mgr);
    EXPECT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());
}
