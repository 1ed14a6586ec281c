#pragma once

#include <exception>
#include <utility>

namespace runtime {

// The continue-on-error rule of the handlers that declare it: each step is
// one statement; a step that fails is abandoned (its temporaries are released
// by unwinding) and the handler goes on with the next one. Nothing is shown
// or logged.
class ResumeNext
{
public:
    template<class Step>
    void step(Step &&statement) noexcept
    {
        try {
            std::forward<Step>(statement)();
        } catch (const std::exception &) {
        }
    }

    // An if-test that fails goes on with the first statement of its
    // then-branch, so a failed test reads as true.
    template<class Test>
    bool test(Test &&condition) noexcept
    {
        try {
            return static_cast<bool>(std::forward<Test>(condition)());
        } catch (const std::exception &) {
            return true;
        }
    }
};

} // namespace runtime
