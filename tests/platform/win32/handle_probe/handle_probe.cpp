// A child for the run_command tests.
//   handle_probe write <hex handle>   writes one byte to that handle, as a child that
//                                     inherited it could (exit 0 when the write went through)
//   handle_probe wait <event name>    waits for that named event, up to 20 seconds (exit 0
//                                     when it was set, 3 when the wait ran out)
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (std::strcmp(argv[1], "write") == 0) {
        const auto value = static_cast<std::uintptr_t>(std::strtoull(argv[2], nullptr, 16));
        DWORD written = 0;
        return ::WriteFile(reinterpret_cast<HANDLE>(value), "x", 1, &written, nullptr) &&
                       written == 1
                   ? 0
                   : 1;
    }
    if (std::strcmp(argv[1], "wait") == 0) {
        HANDLE event = ::OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
        if (event == nullptr) return 2;
        const DWORD waited = ::WaitForSingleObject(event, 20000);
        ::CloseHandle(event);
        return waited == WAIT_OBJECT_0 ? 0 : 3;
    }
    return 2;
}
