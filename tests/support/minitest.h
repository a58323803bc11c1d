#pragma once

// A small table-test harness for the Qt-free key access library, whose tests also run in the
// Windows cross build where Qt Test is not available.

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace minitest {

class Suite
{
public:
    void check(bool ok, const std::string &what)
    {
        ++m_checks;
        if (!ok) {
            ++m_failures;
            std::printf("FAIL: %s\n", what.c_str());
        }
    }

    template <typename A, typename B>
    void equal(const A &actual, const B &expected, const std::string &what)
    {
        check(actual == expected, what);
    }

    // Runs f and expects it to throw E; returns the exception for further checks.
    template <typename E, typename F>
    std::pair<bool, E> throws(F &&f, const std::string &what, E fallback)
    {
        try {
            f();
        } catch (const E &e) {
            check(true, what);
            return {true, e};
        } catch (...) { }
        check(false, what + " (expected an exception)");
        return {false, fallback};
    }

    int finish(const char *name) const
    {
        std::printf("%s: %d checks, %d passed, %d failed\n", name, m_checks, m_checks - m_failures,
            m_failures);
        return m_failures == 0 ? 0 : 1;
    }

private:
    int m_checks = 0;
    int m_failures = 0;
};

} // namespace minitest
