#include <algorithm>
#include <stdexcept>

#include "corvel/TargetFormats.h"
#include "orxproperties/Properties.h"
#include "runtime/ReferenceHost.h"

namespace Corvel::Runtime {

struct HostContext::Slot {
    std::uint32_t id;
    std::uint32_t propertyId;
    VPropertyCallback callback;
    void* context;
    bool live = true;
    // One entry per call in flight; a thread appears more than once when a callback
    // nests a further change on its own thread.
    std::vector<std::thread::id> callers;
};

namespace {

// Marks the calling thread as the one running a property change, and clears the mark
// on every way out.
class ChangeOwnership {
public:
    explicit ChangeOwnership(std::atomic<std::thread::id>& owner) : owner(owner) {
        owner.store(std::this_thread::get_id());
    }
    ~ChangeOwnership() { owner.store(std::thread::id()); }
    ChangeOwnership(const ChangeOwnership&) = delete;
    ChangeOwnership& operator=(const ChangeOwnership&) = delete;

private:
    std::atomic<std::thread::id>& owner;
};

VPtr<CVProperty> CloneOf(CVProperty& property, VResult* result) {
    CVProperty* copy = nullptr;
    *result = property.Clone(&copy);
    return VPtr<CVProperty>::Adopt(*result == kVResultOK ? copy : nullptr);
}

}  // namespace

const std::vector<HostContext::TargetFormatEntry>& HostContext::TargetFormats() {
    // The writer's formats with this host's names for them, and one number outside
    // them, for a session without format rules.
    static const std::vector<TargetFormatEntry> formats = {
        {TargetFormat::kMPEG1, "MPEG1", "mpeg1"},
        {TargetFormat::kVCD, "MPEG1-VCD", "vcd"},
        {TargetFormat::kMPEG2, "MPEG2", "mpeg2"},
        {TargetFormat::kSVCD, "MPEG2-SVCD", "svcd"},
        {TargetFormat::kDVD, "MPEG2-DVD", "dvd"},
        {TargetFormat::kH264BluRay, "H.264 Blu-ray", "h264-bd"},
        {TargetFormat::kH264BluRayAlternate, "H.264 Blu-ray (alternate)", "h264-bd-alt"},
        {TargetFormat::kMPEG2BluRay, "MPEG2 Blu-ray", "mpeg2-bd"},
        {TargetFormat::kMPEG2BluRayAlternate, "MPEG2 Blu-ray (alternate)", "mpeg2-bd-alt"},
        {kNoRulesTargetFormat, "No format rules", "any"},
    };
    return formats;
}

const HostContext::TargetFormatEntry* HostContext::FindTargetFormat(std::string_view text) {
    for (const TargetFormatEntry& entry : TargetFormats()) {
        if (text == entry.name || text == entry.alias) return &entry;
    }
    return nullptr;
}

namespace {

bool IsListedTargetFormat(std::uint32_t number) {
    const auto& formats = HostContext::TargetFormats();
    return std::any_of(formats.begin(), formats.end(),
                       [number](const auto& entry) { return entry.number == number; });
}

}  // namespace

// A host started on a format that its own property cannot show is a setup mistake;
// refusing it loudly beats a property with nothing selected.
HostContext::HostContext(std::uint32_t initialTargetFormat) {
    if (!IsListedTargetFormat(initialTargetFormat)) {
        throw std::invalid_argument("target format " + std::to_string(initialTargetFormat) +
                                    " is not listed");
    }
    const UTF16String name = ToUTF16("Target Format");
    const UTF16String description = ToUTF16("The format whose rules the MPEG writer follows.");
    auto property = VPtr<CVEnumProperty>::Adopt(
        new CVEnumProperty(name.c_str(), description.c_str(), 0, kTargetFormatPropertyId, nullptr,
                           nullptr, kVDataTypeEnumeration));
    for (const TargetFormatEntry& entry : TargetFormats()) {
        property->AddEnumString(ToUTF16(entry.name).c_str(), entry.number);
    }
    property->SetDirectCurSelById(initialTargetFormat);
    targetFormatProperty = property.Detach();
    TakeFirstReference();
}

HostContext::~HostContext() { targetFormatProperty->Release(); }

VResult HostContext::Reserved4() { return kVResultNotSupported; }

VResult HostContext::RegisterCallback(std::uint32_t propertyId, VPropertyCallback callback,
                                      void* context, std::uint32_t* registrationId) {
    if (callback == nullptr || registrationId == nullptr) return kVResultNullPointer;
    auto slot = std::make_shared<Slot>();
    slot->propertyId = propertyId;
    slot->callback = callback;
    slot->context = context;
    std::lock_guard hold(lock);
    // Ids are never reused, so once the last one is out no registration is possible.
    if (nextId == 0) return kVResultFailed;
    slot->id = nextId++;
    slots.push_back(slot);
    *registrationId = slot->id;
    return kVResultOK;
}

VResult HostContext::UnregisterCallback(std::uint32_t registrationId) {
    std::unique_lock hold(lock);
    const auto found = std::find_if(slots.begin(), slots.end(), [registrationId](const auto& s) {
        return s->id == registrationId;
    });
    if (found == slots.end()) return kVResultNotFound;
    const std::shared_ptr<Slot> slot = *found;
    slot->live = false;
    slots.erase(found);
    // Calls on this thread are the caller's own stack (a callback removing itself or a
    // sibling); waiting for them would never end.
    const auto self = std::this_thread::get_id();
    callFinished.wait(hold, [&] {
        return std::all_of(slot->callers.begin(), slot->callers.end(),
                           [self](std::thread::id caller) { return caller == self; });
    });
    return kVResultOK;
}

void HostContext::FinishCall(Slot& slot) {
    {
        std::lock_guard hold(lock);
        const auto self =
            std::find(slot.callers.begin(), slot.callers.end(), std::this_thread::get_id());
        if (self != slot.callers.end()) slot.callers.erase(self);
    }
    callFinished.notify_all();
}

VResult HostContext::Dispatch(std::uint32_t propertyId, CVProperty* previous, CVProperty* proposed,
                              IVPropertyChangeSink* sink, std::uint32_t mode) {
    std::vector<std::shared_ptr<Slot>> targets;
    {
        std::lock_guard hold(lock);
        for (const auto& slot : slots) {
            if (slot->propertyId == propertyId) targets.push_back(slot);
        }
    }
    VResult first = kVResultOK;
    for (const auto& slot : targets) {
        {
            // Checked again per call: an earlier callback may have removed this one.
            std::lock_guard hold(lock);
            if (!slot->live) continue;
            slot->callers.push_back(std::this_thread::get_id());
        }
        struct CallEnd {
            HostContext& host;
            Slot& slot;
            ~CallEnd() { host.FinishCall(slot); }
        } callEnd{*this, *slot};
        const VResult result = slot->callback(previous, proposed, sink, slot->context, mode);
        if (first == kVResultOK) first = result;
    }
    return first;
}

VResult HostContext::ListTargetFormat(std::uint32_t number, const std::string& name) {
    if (changeOwner.load() == std::this_thread::get_id()) return kVResultNotSupported;
    std::lock_guard change(changeLock);
    if (IsListedTargetFormat(number) ||
        std::find(addedFormats.begin(), addedFormats.end(), number) != addedFormats.end()) {
        return kVResultOK;
    }
    const VResult result = targetFormatProperty->AddEnumString(ToUTF16(name).c_str(), number);
    if (result == kVResultOK) addedFormats.push_back(number);
    return result;
}

VResult HostContext::SetTargetFormat(std::uint32_t targetFormat, std::uint32_t mode,
                                     IVPropertyChangeSink* sink) {
    // A callback that changes a property from inside a change would wait on itself.
    if (changeOwner.load() == std::this_thread::get_id()) return kVResultNotSupported;
    std::lock_guard change(changeLock);
    if (!IsListedTargetFormat(targetFormat) &&
        std::find(addedFormats.begin(), addedFormats.end(), targetFormat) == addedFormats.end()) {
        return kVResultBadValue;
    }
    ChangeOwnership owner(changeOwner);

    VResult result;
    VPtr<CVProperty> previous = CloneOf(*targetFormatProperty, &result);
    if (result != kVResultOK) return result;
    VPtr<CVProperty> proposed = CloneOf(*targetFormatProperty, &result);
    if (result != kVResultOK) return result;
    VPtr<IVEnumProperty> proposedEnum;
    result = proposed->QueryInterface(iidOf<IVEnumProperty>(), proposedEnum.PutVoid());
    if (result != kVResultOK) return result;
    result = proposedEnum->SetCurSelById(targetFormat);
    if (result != kVResultOK) return result;

    result = Dispatch(kTargetFormatPropertyId, previous.Get(), proposed.Get(), sink, mode);
    // The callbacks of mode 0 have applied the change already, whatever they
    // returned; the host's property must then show what they were told.
    if (mode == kPropertyChangeApply) targetFormatProperty->SetDirectCurSelById(targetFormat);
    return result;
}

std::uint32_t HostContext::TargetFormat() const {
    std::uint32_t number = 0;
    targetFormatProperty->GetCurSelId(&number);
    return number;
}

VResult HostContext::NotifyPropertyChange(CVProperty* previous, CVProperty* proposed,
                                          IVPropertyChangeSink* sink, std::uint32_t mode) {
    // Routed by the proposed state's id, or the previous one's when a test hands the
    // callbacks a null proposal on purpose.
    CVProperty* routing = proposed ? proposed : previous;
    if (routing == nullptr) return kVResultNullPointer;
    std::uint32_t propertyId = 0;
    const VResult result = routing->GetId(&propertyId);
    if (result != kVResultOK) return result;
    if (changeOwner.load() == std::this_thread::get_id()) return kVResultNotSupported;
    std::lock_guard change(changeLock);
    ChangeOwnership owner(changeOwner);
    return Dispatch(propertyId, previous, proposed, sink, mode);
}

std::vector<HostContext::Registration> HostContext::Registrations() const {
    std::lock_guard hold(lock);
    std::vector<Registration> live;
    live.reserve(slots.size());
    for (const auto& slot : slots) live.push_back({slot->id, slot->propertyId});
    return live;
}

}  // namespace Corvel::Runtime
