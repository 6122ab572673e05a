#include "core/WaveHeaderBytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/PluginSession.h"
#include "core/Translation.h"
#include "orxfoundation/FilePort.h"
#include "orxfoundation/StringUtils.h"
#include "orxfoundation/WriteStream.h"

namespace PcmHost {

// The foundation's file port only creates or truncates files, so the writer writes into
// an anonymous in-memory file, which is then read back.
std::optional<std::string> RenderWaveHeader(const Corvel::WaveHeaderFields& fields,
                                            std::uint8_t (&header)[Corvel::kWaveHeaderSize]) {
    const int memory = memfd_create("pcmhost-wave-header", MFD_CLOEXEC);
    if (memory < 0) return TrFormat("cannot create a scratch file: {1}", {std::strerror(errno)});
    std::optional<std::string> problem;
    Corvel::UTF16String path;
    Corvel::StringUtils::UTF8ToUTF16("/proc/self/fd/" + std::to_string(memory), &path);
    {
        Corvel::CFilePort port(Corvel::kFilePortAccessWrite, 0);
        if (port.Open(path.c_str()) != Corvel::kVResultOK) {
            problem =
                TrFormat("cannot open the scratch file: {1}", {std::strerror(port.LastError())});
        } else {
            Corvel::CWriteStream stream(&port, Corvel::kCorvByteOrderLittleEndian, 4096, 0, false);
            Corvel::VResult result = Corvel::WriteWaveHeader(stream, fields);
            if (result == Corvel::kVResultOK) result = stream.Flush(1);
            if (result != Corvel::kVResultOK)
                problem = TrFormat("the header writer failed ({1})", {HexCode(result)});
        }
    }
    if (!problem &&
        pread(memory, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        problem = Tr("the header writer did not produce 44 bytes");
    }
    close(memory);
    return problem;
}

}  // namespace PcmHost
