#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "SettingsTestSupport.h"

namespace Corvel {
namespace {

using namespace SettingsTests;

// One thread changes the target format and the settings through the host context while
// others read the settings through the codec's queries and walk its vault. The values
// read must always be ones that the changes can produce.
TEST(SettingsConcurrency, HostChangesWhileTheCodecIsQueried) {
    CodecUnderTest codec;
    std::atomic<bool> done{false};

    std::thread changer([&] {
        for (int round = 0; round < 200; ++round) {
            EXPECT_EQ(codec.Host().SetTargetFormat(30), kVResultOK);
            for (const auto& [id, value] :
                 {std::pair{14u, 44100u}, std::pair{12u, 1u}, std::pair{13u, 24u}}) {
                VPtr<CVProperty> own = FindIn(codec.vault.Get(), id);
                VPtr<CVProperty> previous = CloneOf(own.Get());
                VPtr<CVProperty> proposed = ProposalOf(own.Get(), value);
                EXPECT_EQ(codec.Host().NotifyPropertyChange(previous.Get(), proposed.Get(), nullptr,
                                                            kPropertyChangeApply),
                          kVResultOK);
            }
            // Back to DVD: rate and channels fall back, the sample size is kept.
            EXPECT_EQ(codec.Host().SetTargetFormat(4), kVResultOK);
        }
        done = true;
    });

    std::thread queries([&] {
        const std::set<std::uint32_t> sizeCodes = {2, 8};  // 16 and 24 bits
        const std::set<std::uint32_t> rates = {44100, 48000};
        const std::set<std::uint32_t> channels = {1, 2};
        do {
            std::uint32_t words[2] = {};
            std::uint32_t size = 0;
            ASSERT_EQ(codec.codec->GetCodecProperty(4, nullptr, words, &size, nullptr, nullptr),
                      kVResultOK);
            EXPECT_EQ(sizeCodes.count(words[0]), 1u) << words[0];
            ASSERT_EQ(codec.codec->GetCodecProperty(16, nullptr, words, &size, nullptr, nullptr),
                      kVResultOK);
            EXPECT_EQ(rates.count(words[1]), 1u) << words[1];
            ASSERT_EQ(codec.codec->GetCodecProperty(32, nullptr, words, &size, nullptr, nullptr),
                      kVResultOK);
            EXPECT_EQ(channels.count(words[0]), 1u) << words[0];
        } while (!done);
    });

    std::thread vaultReader([&] {
        do {
            VPtr<CVPropertyVault> vault;
            ASSERT_EQ(codec.codec->GetPropertyVault(vault.Put()), kVResultOK);
            std::vector<std::uint32_t> ids;
            for (const PropertySnapshot& property : SnapshotOf(vault.Get())) {
                ids.push_back(property.id);
            }
            // Lists are rebuilt in place: the properties themselves never change.
            EXPECT_EQ(ids, (std::vector<std::uint32_t>{35, 12, 13, 14}));
        } while (!done);
    });

    changer.join();
    queries.join();
    vaultReader.join();
    EXPECT_EQ(SettingsOf(codec.Object()), (Settings{4, 2, 24, 48000}));
}

}  // namespace
}  // namespace Corvel
