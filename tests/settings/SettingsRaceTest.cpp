// The property callback against the codec's other settings writers on other threads:
// a build from a source and an encoding start's adoption. The interleavings are forced
// by a host property that holds the callback inside its call until the test lets it go.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "SettingsTestSupport.h"
#include "TestFiles.h"
#include "corvel/IVInputProperties.h"

namespace Corvel {
namespace {

using namespace SettingsTests;

// Where one thread stops until another opens it, and tells that it has arrived.
class Gate {
public:
    void ArriveAndWait() {
        std::unique_lock hold(lock);
        arrived = true;
        changed.notify_all();
        changed.wait(hold, [&] { return open; });
    }
    void WaitUntilArrived() {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return arrived; });
    }
    void Open() {
        std::lock_guard hold(lock);
        open = true;
        changed.notify_all();
    }

private:
    std::mutex lock;
    std::condition_variable changed;
    bool arrived = false;
    bool open = false;
};

// Runs a codec call on its own thread and tells when it has returned.
class Writer {
public:
    explicit Writer(std::function<void()> call)
        : thread([this, call = std::move(call)] {
              call();
              std::lock_guard hold(lock);
              done = true;
              finished.notify_all();
          }) {}
    // A codec that lets the writer through while the callback is held would have it
    // return at once; one that makes it wait never does. The bound only keeps the
    // second case from hanging: the outcome asserted is the same either way.
    void GiveTimeToFinish() {
        std::unique_lock hold(lock);
        finished.wait_for(hold, std::chrono::milliseconds(200), [&] { return done; });
    }
    void Join() { thread.join(); }

private:
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::thread thread;
};

// A proposed target format whose first GetCurSelId stops at the gate: the callback has
// read the codec's settings by then and not yet rebuilt a list.
class GatedFormatProperty final : public CVEnumProperty {
public:
    GatedFormatProperty(std::uint32_t selected, Gate& gate)
        : CVEnumProperty(U16("Target format").c_str(), U16("Target format").c_str(), 0,
                         kTargetFormatPropertyId, nullptr, nullptr, kVDataTypeEnumeration),
          gate(gate) {
        for (std::uint32_t number = 0; number < 32; ++number) {
            AddEnumString(U16("format").c_str(), number);
        }
        SetDirectCurSelById(selected);
    }
    VResult GetCurSelId(std::uint32_t* id) override {
        if (!passed) {
            passed = true;
            gate.ArriveAndWait();
        }
        return CVEnumProperty::GetCurSelId(id);
    }

private:
    Gate& gate;
    bool passed = false;
};

// A source vault with the three settings selected.
VPtr<CVPropertyVault> SourceOf(std::uint32_t channels, std::uint32_t size, std::uint32_t rate) {
    auto source = MakeObject<CVPropertyVault>(nullptr);
    source->AddProperty(MakeEnumProperty(12, {1, 2}, channels).Get());
    source->AddProperty(MakeEnumProperty(13, {8, 16, 20, 24, 32}, size).Get());
    source->AddProperty(MakeEnumProperty(14, {44100, 48000}, rate).Get());
    return source;
}

class SettingsRace : public ::testing::Test {
protected:
    // The callback of a target-format change to `to`, held at the gate, on a thread.
    std::thread HeldFormatChange(std::uint32_t from, std::uint32_t to) {
        proposed = MakeObject<GatedFormatProperty>(to, gate);
        previous = TargetFormatProperty(from);
        std::thread callback([this] {
            EXPECT_EQ(codec.Host().NotifyPropertyChange(previous.Get(), proposed.Get(), nullptr,
                                                        kPropertyChangeApply),
                      kVResultOK);
        });
        gate.WaitUntilArrived();
        return callback;
    }

    // A format without rules, the output in the scratch folder and 24-bit mono audio at
    // 44.1 kHz described, so that an encoding start adopts all three.
    void PrepareMono24At44100() {
        ASSERT_EQ(codec.Host().SetTargetFormat(30), kVResultOK);
        const UTF16String path = Runtime::ToUTF16((scratch.Path() / "race").string());
        ASSERT_EQ(codec.codec->SetOutputPath(path.c_str()), kVResultOK);
        VPtr<IVInputProperties> input;
        ASSERT_EQ(codec.codec->GetInputProperties(0, 0, input.Put()), kVResultOK);
        input->SetSamplesPerSecond(44100);
        input->SetChannelType(kChannelTypeMono);
        input->SetBitsPerSample(24);
    }

    void ExpectSettingsAndSelections(const Settings& expected) {
        EXPECT_EQ(SettingsOf(codec.Object()), expected);
        EXPECT_EQ(codec.Property(12).selection, expected.channelCount);
        EXPECT_EQ(codec.Property(13).selection, expected.sampleSize);
        EXPECT_EQ(codec.Property(14).selection, expected.sampleRate);
    }

    // Before the codec, so that the codec's file is closed before its folder goes.
    const Testing::ScratchDirectory scratch{"pcmaudio-race"};
    CodecUnderTest codec;
    Gate gate;
    VPtr<GatedFormatProperty> proposed;
    VPtr<CVEnumProperty> previous;
};

// The callback read the settings before ApplySettings adopted a source: what it writes
// back and the lists it rebuilds must not undo the adoption.
TEST_F(SettingsRace, CallbackHeldWhileApplySettingsAdoptsASource) {
    std::thread callback = HeldFormatChange(4, 30);
    auto source = SourceOf(1, 24, 44100);
    Writer apply([&] { EXPECT_EQ(codec.codec->ApplySettings(source.Get()), kVResultOK); });
    apply.GiveTimeToFinish();
    gate.Open();
    callback.join();
    apply.Join();

    ExpectSettingsAndSelections({30, 1, 24, 44100});
}

// The same against the adoption of an encoding start.
TEST_F(SettingsRace, CallbackHeldWhileStartEncodingAdoptsTheIncomingAudio) {
    ASSERT_NO_FATAL_FAILURE(PrepareMono24At44100());

    std::thread callback = HeldFormatChange(30, 5);
    Writer start([&] { EXPECT_EQ(codec.codec->StartEncoding(), kVResultOK); });
    start.GiveTimeToFinish();
    gate.Open();
    callback.join();
    start.Join();

    EXPECT_EQ(SettingsOf(codec.Object()), (Settings{5, 1, 24, 44100}));
    EXPECT_EQ(codec.codec->EndEncoding(), kVResultOK);
    const auto file = Testing::ReadFileBytes(scratch.Path() / "race.wav");
    ASSERT_EQ(file.size(), 44u);
    EXPECT_EQ(file[22], 1) << "mono";
    EXPECT_EQ(file[24] | file[25] << 8, 44100);
    EXPECT_EQ(file[34], 24);
}

// Many writers at once: callbacks switching between two formats without rules, builds
// from one source and encoding starts of the same audio. Whatever the order, no write
// is lost and the lists end showing the settings.
TEST_F(SettingsRace, ManyWritersSettleOnAgreeingSettingsAndSelections) {
    ASSERT_NO_FATAL_FAILURE(PrepareMono24At44100());
    auto source = SourceOf(1, 24, 44100);
    ASSERT_EQ(codec.codec->ApplySettings(source.Get()), kVResultOK);

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                const std::uint32_t from = (round + t) % 2 ? 5 : 30;
                auto before = TargetFormatProperty(from);
                auto after = TargetFormatProperty(from == 5 ? 30 : 5);
                EXPECT_EQ(codec.Host().NotifyPropertyChange(before.Get(), after.Get(), nullptr,
                                                            kPropertyChangeApply),
                          kVResultOK);
            }
        });
    }
    threads.emplace_back([&] {
        for (int round = 0; round < 50; ++round) {
            EXPECT_EQ(codec.codec->ApplySettings(source.Get()), kVResultOK);
        }
    });
    threads.emplace_back([&] {
        for (int round = 0; round < 50; ++round) {
            EXPECT_EQ(codec.codec->StartEncoding(), kVResultOK);
            EXPECT_EQ(codec.codec->EndEncoding(), kVResultOK);
        }
    });
    for (std::thread& thread : threads) thread.join();

    const Settings settled = SettingsOf(codec.Object());
    EXPECT_TRUE(settled.targetFormat == 5 || settled.targetFormat == 30) << settled;
    ExpectSettingsAndSelections({settled.targetFormat, 1, 24, 44100});
}

}  // namespace
}  // namespace Corvel
