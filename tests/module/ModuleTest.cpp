// The module as a host sees it: loaded with dlopen, entered through dlsym, and
// exporting nothing but its entry point and the custom data record.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "corvel/IVCodecInfo.h"
#include "corvel/IVCodecIterator.h"
#include "corvel/VCustomData.h"
#include "runtime/ReferenceHost.h"

namespace Corvel {
namespace {

const std::string kModulePath = std::string(PCMAUDIO_LIB_DIR) + "/PCMAudio.so";
constexpr const char kRecordPrefix[] = "Corvel::VCustomData::";

std::string Demangle(const std::string& symbol) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? std::string(text.get()) : symbol;
}

// Names of the symbols that the module defines in its dynamic symbol table.
std::set<std::string> ExportedSymbols() {
    const std::string command = "nm -D --defined-only '" + kModulePath + "'";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    EXPECT_TRUE(pipe) << command;
    std::set<std::string> names;
    if (!pipe) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::istringstream fields(line);
        std::string address, type, name;
        if (!(fields >> address >> type >> name)) continue;
        names.insert(Demangle(name));
    }
    return names;
}

TEST(Module, ExportsOnlyTheEntryPointAndTheCustomDataRecord) {
    const std::set<std::string> symbols = ExportedSymbols();
    ASSERT_FALSE(symbols.empty()) << "nm found nothing in " << kModulePath;
    for (const std::string& name : symbols) {
        EXPECT_TRUE(name == "VGetCodecIterator" || name.rfind(kRecordPrefix, 0) == 0)
            << "unexpected export: " << name;
    }
    for (const char* expected : {
             "VGetCodecIterator",
             "Corvel::VCustomData::VCustomData()",
             "Corvel::VCustomData::VCustomData(Corvel::VCustomData const&)",
             "Corvel::VCustomData::~VCustomData()",
             "Corvel::VCustomData::SetName(unsigned short const*)",
             "Corvel::VCustomData::SetData(unsigned short const*)",
             "Corvel::VCustomData::GetName(unsigned short*, unsigned int*) const",
             "Corvel::VCustomData::GetData(unsigned short*, unsigned int*) const",
             "Corvel::VCustomData::operator=(Corvel::VCustomData const&)",
         }) {
        EXPECT_EQ(symbols.count(expected), 1u) << "missing export: " << expected;
    }
}

class LoadedModule : public ::testing::Test {
protected:
    void SetUp() override {
        // The module keeps the host's memory service for the life of the process, so
        // it stays mapped after dlclose: unmapped, its reference would read as a leak.
        handle = dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle) dlclose(handle);
    }
    template <class Function>
    Function Symbol(const char* name) {
        void* address = dlsym(handle, name);
        EXPECT_NE(address, nullptr) << name << ": " << dlerror();
        return reinterpret_cast<Function>(address);
    }
    void* handle = nullptr;
};

TEST_F(LoadedModule, EntryPointHandsOutAnIteratorThatCreatesCodecs) {
    const auto entry = Symbol<VGetCodecIteratorFunction>(kEntryPointName);
    ASSERT_NE(entry, nullptr);
    {
        Runtime::ReferenceHost host;
        EXPECT_EQ(entry(nullptr, host.servicesManager.Get(), host.hostContext.Get()),
                  kVResultNullPointer);

        IVCodecIterator* first = nullptr;
        IVCodecIterator* second = nullptr;
        ASSERT_EQ(entry(&first, host.servicesManager.Get(), host.hostContext.Get()), kVResultOK);
        ASSERT_EQ(entry(&second, host.servicesManager.Get(), host.hostContext.Get()), kVResultOK);
        EXPECT_NE(first, second);
        EXPECT_EQ(host.servicesManager->AcquireCount(kMemoryServiceName), 1u);

        std::uint32_t count = 0;
        EXPECT_EQ(first->GetCodecCount(&count), kVResultOK);
        EXPECT_EQ(count, 1u);
        IVCodecInfo* codec = nullptr;
        ASSERT_EQ(first->CreateCodec(0, &codec), kVResultOK);
        std::uint32_t fourCC = 0;
        EXPECT_EQ(codec->GetFourCC(&fourCC), kVResultOK);
        EXPECT_EQ(fourCC, 0x50434D41u);

        EXPECT_EQ(second->Release(), 0u);
        EXPECT_EQ(first->Release(), 0u);
        EXPECT_EQ(codec->Release(), 0u);
        EXPECT_TRUE(host.hostContext->Registrations().empty());
    }
}

// The record's members called by the names that VCustomData.h gives a host, on
// storage of the host's.
TEST_F(LoadedModule, CustomDataRecordWorksThroughItsExportedMembers) {
    for (const char* name : {VCustomDataSymbols::kConstructor, VCustomDataSymbols::kCopyConstructor,
                             VCustomDataSymbols::kDestructor, VCustomDataSymbols::kSetName,
                             VCustomDataSymbols::kSetData, VCustomDataSymbols::kGetName,
                             VCustomDataSymbols::kGetData, VCustomDataSymbols::kAssign}) {
        EXPECT_NE(Symbol<void*>(name), nullptr) << name;
    }
    struct Record {
        UTF16Char* name;
        UTF16Char* data;
    };
    static_assert(sizeof(Record) == sizeof(VCustomData));
    using Construct = void (*)(Record*);
    using Destroy = void (*)(Record*);
    using SetText = void (*)(Record*, const UTF16Char*);
    using GetText = void (*)(const Record*, UTF16Char*, std::uint32_t*);
    const auto construct = Symbol<Construct>(VCustomDataSymbols::kConstructor);
    const auto destroy = Symbol<Destroy>(VCustomDataSymbols::kDestructor);
    const auto setName = Symbol<SetText>(VCustomDataSymbols::kSetName);
    const auto getName = Symbol<GetText>(VCustomDataSymbols::kGetName);
    ASSERT_TRUE(construct && destroy && setName && getName);

    Record record{reinterpret_cast<UTF16Char*>(1), reinterpret_cast<UTF16Char*>(1)};
    construct(&record);
    EXPECT_EQ(record.name, nullptr);
    EXPECT_EQ(record.data, nullptr);
    const UTF16String text = Runtime::ToUTF16("take");
    setName(&record, text.c_str());
    std::uint32_t length = 0;
    getName(&record, nullptr, &length);
    EXPECT_EQ(length, 4u);
    UTF16Char buffer[5] = {};
    getName(&record, buffer, nullptr);
    EXPECT_EQ(Runtime::ToUTF8(buffer), "take");
    destroy(&record);
    EXPECT_EQ(record.name, nullptr);
}

}  // namespace
}  // namespace Corvel
