// Sets or removes an environment variable for the life of the object and puts the old state
// back, so that a test's setting does not reach the cases run after it in the same process.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace orvex::test {

class ScopedEnv {
public:
    // A null `value` removes the variable.
    ScopedEnv(const char* name_, const char* value) : name{name_} {
        if (const char* old = std::getenv(name_)) {
            previous = old;
        }
        Put(value);
    }
    ~ScopedEnv() {
        Put(previous ? previous->c_str() : nullptr);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void Put(const char* value) const {
        if (value != nullptr) {
            setenv(name.c_str(), value, 1);
        } else {
            unsetenv(name.c_str());
        }
    }

    std::string name;
    std::optional<std::string> previous;
};

} // namespace orvex::test
