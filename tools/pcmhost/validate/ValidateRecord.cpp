// The checks of the exported name and data record. The host reaches its member
// functions by their decorated names, as the module exports them; each takes the
// record's address first.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "corvel/VCustomData.h"
#include "validate/Area.h"
#include "validate/Validate.h"

namespace PcmHost::Validate {

using namespace Corvel;
using Runtime::ToUTF16;
using Runtime::ToUTF8;

namespace {

using Constructor = void (*)(VCustomData*);
using Destructor = void (*)(VCustomData*);
using Setter = void (*)(VCustomData*, const UTF16Char*);
using Getter = void (*)(const VCustomData*, UTF16Char*, std::uint32_t*);
using Assignment = VCustomData& (*)(VCustomData*, const VCustomData&);

// Holds one pointer for each exported member function that the cases call. Find leaves a pointer
// null exactly when it adds an entry to missing, so an empty list means that all seven can be
// called.
struct RecordFunctions {
    Constructor construct = nullptr;
    Destructor destroy = nullptr;
    Setter setName = nullptr;
    Setter setData = nullptr;
    Getter getName = nullptr;
    Getter getData = nullptr;
    Assignment assign = nullptr;
    std::vector<std::string> missing;

    bool Complete() const { return missing.empty(); }
};

// Function is deduced from out, so the pointer takes the signature of the field it is stored in.
// Nothing checks that signature against the symbol; the two must be kept in step by hand.
template <class Function>
void Find(void* module, const char* symbol, const char* what, Function* out,
          std::vector<std::string>& missing) {
    // A null module must not reach dlsym: glibc takes a null handle as RTLD_DEFAULT and would
    // search the whole process, the host included.
    void* address = module ? dlsym(module, symbol) : nullptr;
    // POSIX guarantees that a function's address survives the round trip through void*.
    *out = reinterpret_cast<Function>(address);
    if (!address) missing.push_back(std::string(what) + " (" + symbol + ")");
}

RecordFunctions FindRecordFunctions(void* module) {
    RecordFunctions f;
    Find(module, "_ZN6Corvel11VCustomDataC1Ev", "the constructor", &f.construct, f.missing);
    Find(module, "_ZN6Corvel11VCustomDataD1Ev", "the destructor", &f.destroy, f.missing);
    // In the decorated name, EPKt stands for one pointer to const unsigned short. A change of
    // parameter type or constness changes the symbol, and the lookup then reports it as missing.
    Find(module, "_ZN6Corvel11VCustomData7SetNameEPKt", "SetName", &f.setName, f.missing);
    Find(module, "_ZN6Corvel11VCustomData7SetDataEPKt", "SetData", &f.setData, f.missing);
    Find(module, "_ZNK6Corvel11VCustomData7GetNameEPtPj", "GetName", &f.getName, f.missing);
    Find(module, "_ZNK6Corvel11VCustomData7GetDataEPtPj", "GetData", &f.getData, f.missing);
    Find(module, "_ZN6Corvel11VCustomDataaSERKS0_", "the assignment", &f.assign, f.missing);
    return f;
}

// A record built and destroyed by the module's own functions.
class Record {
public:
    // Raw storage: the record's own constructor is the module's, not the host's.
    explicit Record(const RecordFunctions& functions) : functions(functions) {
        // Fills the storage with a nonzero pattern so that a field the constructor forgets to set
        // does not pass for null. RecordNewIsEmpty depends on this.
        std::memset(storage, 0xA5, sizeof storage);
        functions.construct(Self());
    }
    ~Record() { functions.destroy(Self()); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    VCustomData* operator->() { return Self(); }
    VCustomData& Get() { return *Self(); }

    // The converted string lives only until the end of this statement, so a module that kept the
    // pointer instead of copying the text would be left with a dangling one.
    void SetName(const std::string& text) { functions.setName(Self(), ToUTF16(text).c_str()); }
    void SetData(const std::string& text) { functions.setData(Self(), ToUTF16(text).c_str()); }

    // The length that a null buffer reports, and the text that a buffer of that
    // length plus one receives; a finding when the copy goes further.
    std::string Read(Getter getter, std::uint32_t* length, Findings& f, const std::string& what) {
        *length = 77;
        getter(Self(), nullptr, length);
        std::vector<UTF16Char> buffer(std::size_t{*length} + 4, 0xBEEF);
        std::uint32_t again = 77;
        getter(Self(), buffer.data(), &again);
        f.Equal(what + ": the length with a buffer", again, *length);
        f.True(buffer[*length] == 0, what + ": the text is not terminated after its length");
        f.True(buffer[std::size_t{*length} + 1] == 0xBEEF,
               what + ": the copy went past the terminator");
        buffer[*length] = 0;
        return ToUTF8(buffer.data());
    }
    std::string Name(std::uint32_t* length, Findings& f) {
        return Read(functions.getName, length, f, "GetName");
    }
    std::string Data(std::uint32_t* length, Findings& f) {
        return Read(functions.getData, length, f, "GetData");
    }

private:
    VCustomData* Self() { return reinterpret_cast<VCustomData*>(storage); }

    // Only a reference is kept, so the table must outlive each record; the destructor still calls
    // through it.
    const RecordFunctions& functions;
    // Size and alignment come from the host's header, while the module's constructor fills the
    // bytes. The two must agree on the layout.
    alignas(VCustomData) unsigned char storage[sizeof(VCustomData)];
};

// The cases that use the record need all of its functions; what is missing fails
// record.exports once, and these cases are skipped instead of failing with it.
bool Usable(const RecordFunctions& functions, Findings& f) {
    if (!functions.Complete()) {
        f.Skip(gettext_noop("the record's functions are not all exported (see record.exports)"));
    }
    return functions.Complete();
}

void RecordExports(const RecordFunctions& functions, Findings& f) {
    for (const std::string& missing : functions.missing)
        f.Add("the module does not export " + missing);
}

void RecordNewIsEmpty(const RecordFunctions& functions, Findings& f) {
    if (!Usable(functions, f)) return;
    Record record(functions);
    f.True(record->name == nullptr && record->data == nullptr, "a new record's texts are not null");
    std::uint32_t length = 0;
    f.Equal("a new record's name", record.Name(&length, f), "");
    f.Equal("a new record's name length", length, 0u);
    f.Equal("a new record's data", record.Data(&length, f), "");
    f.Equal("a new record's data length", length, 0u);
}

void RecordSetAndGet(const RecordFunctions& functions, Findings& f) {
    if (!Usable(functions, f)) return;
    Record record(functions);
    record.SetName("abc");
    record.SetData("take one");
    std::uint32_t length = 0;
    f.Equal("the name", record.Name(&length, f), "abc");
    f.Equal("the name's length", length, 3u);
    f.Equal("the data", record.Data(&length, f), "take one");
    f.Equal("the data's length", length, 8u);
    UTF16Char buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), 0xBEEF);
    functions.getData(&record.Get(), buffer, nullptr);
    f.Equal("GetData with a buffer and no length pointer", ToUTF8(buffer), "take one");
    record.SetName("longer name");
    f.Equal("the name after a second SetName", record.Name(&length, f), "longer name");
    functions.setName(&record.Get(), nullptr);
    f.True(record->name == nullptr, "SetName(null) left a name");
    f.Equal("the name after SetName(null)", record.Name(&length, f), "");
    f.Equal("the name's length after SetName(null)", length, 0u);
    f.Equal("the data after SetName(null)", record.Data(&length, f), "take one");
}

void RecordAssignment(const RecordFunctions& functions, Findings& f) {
    if (!Usable(functions, f)) return;
    Record copy(functions);
    std::uint32_t length = 0;
    {
        Record original(functions);
        original.SetName("source");
        original.SetData("source data");
        copy.SetName("old");
        VCustomData& result = functions.assign(&copy.Get(), original.Get());
        f.True(&result == &copy.Get(), "the assignment does not return the record assigned to");
        f.True(copy->name != original->name && copy->data != original->data,
               "the assigned record shares texts with its source");
        original.SetName("changed");
    }
    f.Equal("the copy's name after its source changed and went", copy.Name(&length, f), "source");
    f.Equal("the copy's data after its source went", copy.Data(&length, f), "source data");
    const UTF16Char* name = copy->name;
    functions.assign(&copy.Get(), copy.Get());
    f.Equal("the name after assigning the record to itself", copy.Name(&length, f), "source");
    f.True(copy->name == name, "assigning a record to itself replaced its texts");
}

const CaseTable<const RecordFunctions> kRecordCases = {
    {"exports", 1, gettext_noop("the module exports every custom-data record function"),
     RecordExports},
    {"new-is-empty", 1, gettext_noop("a new record holds no name and no data"), RecordNewIsEmpty},
    {"set-and-get", 1, gettext_noop("a record's name and data are stored as copies and read back"),
     RecordSetAndGet},
    {"assignment", 1,
     gettext_noop("assignment copies texts, and assigning a record to itself keeps them"),
     RecordAssignment},
};

const AreaRegistration kArea({{"record", 20},
                              [] { return ListingOf(kRecordCases); },
                              [](const RunSettings& settings, Reporter& reporter) {
                                  const RecordFunctions functions =
                                      FindRecordFunctions(settings.module);
                                  RunCases(kRecordCases, functions, settings.strictness, reporter);
                              }});

}  // namespace

}  // namespace PcmHost::Validate
