// What tst_programrun runs: it ends in the way its first argument names, after a line on its
// standard error.
//   exit N   exits with N
//   crash    ends as a crashed program does
//   hang     does not end by itself
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char *argv[])
{
    const std::string how = argc > 1 ? argv[1] : "";
    std::fputs("child: about to end\n", stderr);
    std::fflush(stderr);
    if (how == "crash") {
#ifdef _WIN32
        // The status Windows gives a program that an access violation ended.
        TerminateProcess(GetCurrentProcess(), 0xC0000005);
#else
        std::abort();
#endif
    }
    if (how == "hang")
        std::this_thread::sleep_for(std::chrono::minutes(5));
    return how == "exit" && argc > 2 ? std::atoi(argv[2]) : 0;
}
