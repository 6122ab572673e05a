// The callback registry: ids, removal, and removal while calls are running.
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {
namespace {

struct CallCounter {
    std::atomic<int> calls{0};
};

// The context pointer comes back as it was registered, so it has to point to a CallCounter.
VResult CountCall(CVProperty*, CVProperty*, IVPropertyChangeSink*, void* context, std::uint32_t) {
    ++static_cast<CallCounter*>(context)->calls;
    return kVResultOK;
}

class RegistryTest : public ::testing::Test {
protected:
    // Uses EXPECT_EQ because ASSERT_ macros return void and cannot be used in a function with a
    // result. If registration fails, the id may still be 0, which the tests treat as no valid id.
    std::uint32_t Register(void* context, VPropertyCallback callback = &CountCall,
                           std::uint32_t propertyId = kTargetFormatPropertyId) {
        std::uint32_t id = 0;
        EXPECT_EQ(host->RegisterCallback(propertyId, callback, context, &id), kVResultOK);
        return id;
    }

    VPtr<HostContext> host = MakeObject<HostContext>();
};

TEST_F(RegistryTest, IdsAreDistinctAndNeverReused) {
    CallCounter counter;
    const std::uint32_t first = Register(&counter);
    const std::uint32_t second = Register(&counter);
    const std::uint32_t third = Register(&counter);
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_NE(first, third);

    // Removes the two newest ids. If they were 1, 2 and 3, a registry that took the highest live
    // id plus one would now hand out 2 again.
    ASSERT_EQ(host->UnregisterCallback(second), kVResultOK);
    ASSERT_EQ(host->UnregisterCallback(third), kVResultOK);
    const std::uint32_t fourth = Register(&counter);
    for (std::uint32_t earlier : {first, second, third}) EXPECT_NE(fourth, earlier);

    // The survivors are listed in the order they were registered.
    const auto live = host->Registrations();
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[0].id, first);
    EXPECT_EQ(live[1].id, fourth);
    EXPECT_EQ(live[1].propertyId, kTargetFormatPropertyId);
}

TEST_F(RegistryTest, RefusesNullArgumentsAndUnknownIds) {
    CallCounter counter;
    std::uint32_t id = 77;
    EXPECT_EQ(host->RegisterCallback(12, nullptr, &counter, &id), kVResultNullPointer);
    // A refused registration leaves the caller's variable as it was.
    EXPECT_EQ(id, 77u);
    // Without a place for the id the caller could not remove the callback later, so nothing may be
    // registered.
    EXPECT_EQ(host->RegisterCallback(12, &CountCall, &counter, nullptr), kVResultNullPointer);
    EXPECT_TRUE(host->Registrations().empty());

    const std::uint32_t registered = Register(&counter);
    // This id has not been handed out, since there is just one registration.
    EXPECT_EQ(host->UnregisterCallback(registered + 1), kVResultNotFound);
    EXPECT_EQ(host->UnregisterCallback(0), kVResultNotFound);
    EXPECT_EQ(host->UnregisterCallback(registered), kVResultOK);
    EXPECT_EQ(host->UnregisterCallback(registered), kVResultNotFound);
}

TEST_F(RegistryTest, UnregisteredCallbackIsNotCalledAgain) {
    CallCounter kept;
    CallCounter removed;
    Register(&kept);
    const std::uint32_t removedId = Register(&removed);

    ASSERT_EQ(host->SetTargetFormat(2), kVResultOK);
    ASSERT_EQ(host->UnregisterCallback(removedId), kVResultOK);
    // Uses a value other than the one before, so that the property really changes a second time.
    ASSERT_EQ(host->SetTargetFormat(0), kVResultOK);

    EXPECT_EQ(kept.calls, 2);
    EXPECT_EQ(removed.calls, 1);
}

// A callback that changes the registry from inside a call, on the calling thread.
struct ReentrantCallback {
    HostContext* host = nullptr;
    std::uint32_t ownId = 0;
    std::uint32_t siblingId = 0;
    // Starts as a failure, so a callback that never ran cannot look like a successful removal.
    VResult unregisterResult = kVResultFailed;
    std::uint32_t registeredId = 0;
    int calls = 0;
};

VResult UnregisterSelfAndSibling(CVProperty*, CVProperty*, IVPropertyChangeSink*, void* context,
                                 std::uint32_t) {
    auto& state = *static_cast<ReentrantCallback*>(context);
    ++state.calls;
    // Removes the registration whose call is still running on this thread. If removal waited here
    // for that call to finish, it would wait for itself.
    state.unregisterResult = state.host->UnregisterCallback(state.ownId);
    // The sibling is removed only after the first success, so an earlier failure code is not
    // overwritten.
    if (state.unregisterResult == kVResultOK) {
        state.unregisterResult = state.host->UnregisterCallback(state.siblingId);
    }
    return kVResultOK;
}

TEST_F(RegistryTest, CallbackMayUnregisterItselfAndALaterSibling) {
    ReentrantCallback state;
    CallCounter sibling;
    state.host = host.Get();
    // Registered before its sibling, so the sibling is still waiting its turn when this callback
    // removes it. Both ids must be stored before the change, because the callback reads them.
    state.ownId = Register(&state, &UnregisterSelfAndSibling);
    state.siblingId = Register(&sibling);

    ASSERT_EQ(host->SetTargetFormat(2), kVResultOK);
    EXPECT_EQ(state.unregisterResult, kVResultOK);
    EXPECT_EQ(sibling.calls, 0) << "a sibling removed during the dispatch must not be called";
    EXPECT_TRUE(host->Registrations().empty());

    ASSERT_EQ(host->SetTargetFormat(0), kVResultOK);
    EXPECT_EQ(state.calls, 1);
}

VResult RegisterAnother(CVProperty*, CVProperty*, IVPropertyChangeSink*, void* context,
                        std::uint32_t) {
    auto& state = *static_cast<ReentrantCallback*>(context);
    // Registers on the first call only. The new registration shares this function and context, and
    // without the condition the number of callbacks would double with each change.
    if (++state.calls == 1) {
        state.host->RegisterCallback(kTargetFormatPropertyId, &RegisterAnother, context,
                                     &state.registeredId);
    }
    return kVResultOK;
}

TEST_F(RegistryTest, CallbackMayRegisterAnotherWhichRunsFromTheNextChange) {
    ReentrantCallback state;
    state.host = host.Get();
    state.ownId = Register(&state, &RegisterAnother);

    ASSERT_EQ(host->SetTargetFormat(2), kVResultOK);
    EXPECT_EQ(state.calls, 1);
    EXPECT_NE(state.registeredId, 0u);
    EXPECT_NE(state.registeredId, state.ownId);

    ASSERT_EQ(host->SetTargetFormat(0), kVResultOK);
    // One call from the first change, then one from each of the two registrations: 1 + 2 = 3.
    EXPECT_EQ(state.calls, 3);
}

// A call that stays inside the callback until the test lets it go.
struct BlockingCallback {
    // May be set only once; a second set_value would throw, which is why the callback returns
    // early on later calls.
    std::promise<void> entered;
    std::shared_future<void> mayLeave;
    std::atomic<bool> unregisterReturned{false};
    std::atomic<bool> finished{false};
    // A plain bool, written on the changing thread and read by the test after it has joined that
    // thread.
    bool unregisterReturnedBeforeFinish = false;
    std::atomic<int> calls{0};
};

VResult BlockUntilReleased(CVProperty*, CVProperty*, IVPropertyChangeSink*, void* context,
                           std::uint32_t) {
    auto& state = *static_cast<BlockingCallback*>(context);
    if (++state.calls > 1) return kVResultOK;
    state.entered.set_value();
    state.mayLeave.wait();
    // Sampled while the call is still running, before finished is set. If removal had not waited,
    // this could already be true.
    state.unregisterReturnedBeforeFinish = state.unregisterReturned.load();
    state.finished = true;
    return kVResultOK;
}

TEST_F(RegistryTest, UnregisterFromAnotherThreadWaitsForTheCallInFlight) {
    BlockingCallback state;
    std::promise<void> leave;
    state.mayLeave = leave.get_future().share();
    const std::uint32_t id = Register(&state, &BlockUntilReleased);

    // The change needs its own thread, because SetTargetFormat does not return while the callback
    // blocks.
    std::thread changer([&] { host->SetTargetFormat(2); });
    // The call must be in flight before removal starts, otherwise there would be nothing to wait
    // for.
    state.entered.get_future().wait();

    std::promise<void> unregistering;
    bool finishedWhenUnregisterReturned = false;
    VResult unregisterResult = kVResultFailed;
    std::thread remover([&] {
        // Signals just before the call, so the callback may be let go before removal has begun to
        // wait. Both orders are valid: when UnregisterCallback returns, finished has to be true.
        unregistering.set_value();
        unregisterResult = host->UnregisterCallback(id);
        finishedWhenUnregisterReturned = state.finished.load();
        state.unregisterReturned = true;
    });
    unregistering.get_future().wait();
    leave.set_value();
    // Both joins come before the checks, which makes the plain variables written by the threads
    // readable here.
    remover.join();
    changer.join();

    EXPECT_EQ(unregisterResult, kVResultOK);
    EXPECT_TRUE(finishedWhenUnregisterReturned);
    EXPECT_FALSE(state.unregisterReturnedBeforeFinish);

    ASSERT_EQ(host->SetTargetFormat(0), kVResultOK);
    // Still 1 after another change, so the removed callback was not called again.
    EXPECT_EQ(state.calls, 1);
}

}  // namespace
}  // namespace Corvel::Runtime
