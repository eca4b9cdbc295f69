// Runs one case of the IR probe program in a child process.
#pragma once

#include <string>

#include "tests/support/child_process.h"

namespace Shader::IR::Fixture {

inline orvex::test::ChildResult RunProbe(const std::string& name, orvex::test::ChildOptions options = {}) {
    return orvex::test::RunChild(ORVEX_IR_PROBE_PATH, {name}, options);
}

} // namespace Shader::IR::Fixture
