// A file descriptor owned by a scope: closed when the owner goes.
#pragma once

#include <unistd.h>

namespace PcmHost {

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor(descriptor) {}
    ~Descriptor() {
        if (descriptor >= 0) close(descriptor);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return descriptor; }
    // Closes now, so that a failing close is seen.
    bool Close() {
        const int closing = descriptor;
        descriptor = -1;
        return close(closing) == 0;
    }

private:
    int descriptor;
};

}  // namespace PcmHost
