// Locks itself down exactly as an engine helper does, then tries what a
// document that took the engine over might: open a file, make a socket,
// start a program, make a process or a thread, or open a file from a thread
// it made before locking down (as a helper makes all of its threads). The
// filter must end it for each.
//   helperprobe open|socket|exec|fork|compute|thread|thread-open

#include "platform/process.h"
#include "platform/sandbox.h"
#include "tuning.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    qpdf::platform::prepareForLockdown();
    const char *what = argv[1];
    // A thread made before the lockdown, waiting to try once it is on.
    std::mutex lock;
    std::condition_variable go;
    bool locked = false;
    int result = 4;
    std::thread early;
    if (!std::strcmp(what, "thread-open"))
        early = std::thread([&] {
            std::unique_lock<std::mutex> wait(lock);
            go.wait(wait, [&] { return locked; });
            result = ::open("/etc/hostname", O_RDONLY) >= 0 ? 0 : 4;
        });
    qpdf::platform::LockdownLimits limits;
    limits.addressSpace = qpdf::tuning::kHelperAddressSpace;
    const qpdf::platform::Lockdown lockdown = qpdf::platform::lockDown({}, limits);
    if (!lockdown.flags)
        return 3;
    if (early.joinable()) {
        {
            std::lock_guard<std::mutex> guard(lock);
            locked = true;
        }
        go.notify_one();
        early.join();
        return result;
    }
    if (!std::strcmp(what, "thread")) {
        std::thread thread([] {});
        thread.join();
        return 0;
    }
    if (!std::strcmp(what, "open"))
        return ::open("/etc/hostname", O_RDONLY) >= 0 ? 0 : 4;
    if (!std::strcmp(what, "socket"))
        return ::socket(AF_INET, SOCK_STREAM, 0) >= 0 ? 0 : 4;
    if (!std::strcmp(what, "exec")) {
        char *args[] = {const_cast<char *>("/bin/true"), nullptr};
        ::execv("/bin/true", args);
        return 4;
    }
    if (!std::strcmp(what, "fork"))
        return ::fork() >= 0 ? 0 : 4;
    // What a helper does all day is allowed.
    if (!std::strcmp(what, "compute")) {
        char *memory = new char[1 << 20];
        std::memset(memory, 1, 1 << 20);
        const int sum = memory[12345];
        delete[] memory;
        return sum == 1 ? 0 : 5;
    }
    return 2;
}
