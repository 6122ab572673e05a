// Several threads on one property and one vault at once. The checks are on what each
// thread sees (only listed ids, clones that are consistent snapshots) and on the
// references at the end; running under the thread sanitizer makes the races visible.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "PropertyTestSupport.h"

namespace Corvel::PropertyTests {
namespace {

constexpr int kRounds = 2000;
const std::vector<std::uint32_t> kRates = {32000, 44100, 48000, 96000};

bool IsRate(std::uint32_t id) {
    return std::find(kRates.begin(), kRates.end(), id) != kRates.end();
}

void FillRates(CVEnumProperty* property) {
    for (std::uint32_t rate : kRates) property->AddEnumString(U("rate").c_str(), rate);
}

TEST(PropertyConcurrency, SelectionsReadsClonesAndRebuildsOnOneProperty) {
    VPtr<CVEnumProperty> property = MakeEnum(14, "Frequency");
    FillRates(property.Get());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;

    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                const std::uint32_t rate = kRates[(i + t) % kRates.size()];
                const VResult result =
                    (i % 2) ? property->SetCurSelById(rate) : property->SetDirectCurSelById(rate);
                // Only a concurrent rebuild may make a listed id go missing.
                if (result != kVResultOK && result != kVResultNotFound) ++failures;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds / 4; ++i) {
            property->RemoveAllEnumStrings();
            FillRates(property.Get());
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            std::uint32_t id = 0;
            if (property->GetCurSelId(&id) == kVResultOK && !IsRate(id)) ++failures;
            std::uint32_t value = 0, size = sizeof value;
            const VResult read = property->GetValue(&value, &size);
            if (read != kVResultOK || (size == 4 && !IsRate(value)) || (size != 0 && size != 4)) {
                ++failures;
            }
            std::uint32_t entryId = 0, length = 0;
            if (property->GetEntryAt(0, &entryId, nullptr, &length) == kVResultOK &&
                entryId != kRates[0]) {
                ++failures;
            }
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            CVProperty* slot = nullptr;
            if (property->Clone(&slot) != kVResultOK) {
                ++failures;
                continue;
            }
            VPtr<CVEnumProperty> copy =
                VPtr<CVEnumProperty>::Adopt(static_cast<CVEnumProperty*>(slot));
            // A clone is one snapshot: its state bit agrees with its entries, and its
            // selection, if any, is one of them.
            std::uint32_t count = 0, state = 0, selected = 0;
            copy->GetEntryCount(&count);
            copy->GetStateFlags(&state);
            if (((state & kPropertyStateNoEntries) != 0) != (count == 0)) ++failures;
            if (copy->GetCurSelId(&selected) == kVResultOK &&
                (count == 0 || copy->SetDirectCurSelById(selected) != kVResultOK)) {
                ++failures;
            }
            if (RefCount(copy.Get()) != 1) ++failures;
        }
    });
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(RefCount(property.Get()), 1u);
}

TEST(PropertyConcurrency, VaultUnderConcurrentUseDestroysEachPropertyOnce) {
    constexpr int kProperties = 8;
    std::atomic<int> destroyed{0};
    std::atomic<int> failures{0};
    CVPropertyVault* vault = new CVPropertyVault(nullptr);
    std::vector<CVProperty*> pool;
    for (int i = 0; i < kProperties; ++i) {
        pool.push_back(new TrackedProperty(static_cast<std::uint32_t>(100 + i), &destroyed));
    }

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            vault->AddProperty(pool[static_cast<std::size_t>(i % kProperties)]);
            if (i % 50 == 49) vault->RemoveAllProperties();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            CVProperty* found = nullptr;
            std::uint32_t position = 0;
            const auto id = static_cast<std::uint32_t>(100 + i % kProperties);
            if (vault->FindProperty(id, &found, &position) == kVResultOK) {
                std::uint32_t foundId = 0;
                found->GetId(&foundId);
                if (foundId != id) ++failures;
                found->Release();
            }
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            CVProperty* at = nullptr;
            if (vault->GetPropertyAt(static_cast<std::uint32_t>(i % 10), &at) == kVResultOK) {
                at->Release();
            } else if (at != nullptr) {
                ++failures;
            }
            vault->ReplacePropertyAt(0, pool[static_cast<std::size_t>(i % kProperties)]);
        }
    });
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    // Whatever the threads left, references are balanced: with one more of the vault's
    // each, dropping ours destroys nothing, and the vault's end destroys every one once.
    for (CVProperty* property : pool) vault->AddProperty(property);
    for (CVProperty* property : pool) property->Release();
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(vault->Release(), 0u);
    EXPECT_EQ(destroyed.load(), kProperties);
}

TEST(PropertyConcurrency, ChangeListFilledAndReadFromSeveralThreads) {
    VPtr<CVEnumProperty> property = MakeEnum(13);
    auto* list = new CVModifiedPropIterator;
    constexpr int kWriters = 3;
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds / 4; ++i) {
                list->AddChange(0, property.Get(), property.Get(), 1);
            }
        });
    }
    threads.emplace_back([&] {
        for (std::uint32_t i = 0; i < kRounds / 4; ++i) {
            CVProperty* before = nullptr;
            CVProperty* after = nullptr;
            std::uint32_t kind = 0;
            if (list->GetChange(i, &before, &after, &kind) == kVResultOK) {
                before->Release();
                after->Release();
            }
        }
    });
    for (auto& thread : threads) thread.join();

    std::uint32_t count = 0;
    list->GetChangeCount(&count);
    EXPECT_EQ(count, static_cast<std::uint32_t>(kWriters * (kRounds / 4)));
    EXPECT_EQ(RefCount(property.Get()), 1u + 2u * count);
    delete list;
    EXPECT_EQ(RefCount(property.Get()), 1u);
}

}  // namespace
}  // namespace Corvel::PropertyTests
