// irq_probe <operation> <id>: one interrupt-controller operation on a raw id, for the tests of the
// invariant stops. "register_twice" registers one owner twice on the id.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/platform.h"

using Platform::InterruptId;

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    const std::string_view op = argv[1];
    const InterruptId id{static_cast<u32>(std::strtoul(argv[2], nullptr, 0))};
    Platform::IrqController irq;
    int owner = 0;
    const auto print = [](InterruptId signalled) {
        std::printf("handled %u\n", static_cast<u32>(signalled));
    };
    if (op == "register") {
        irq.Register(id, print, &owner);
    } else if (op == "register_twice") {
        irq.Register(id, print, &owner);
        irq.Register(id, print, &owner);
    } else if (op == "register_once") {
        irq.RegisterOnce(id, print);
    } else if (op == "unregister") {
        irq.Unregister(id, &owner);
    } else if (op == "signal") {
        irq.Signal(id);
    } else {
        return 2;
    }
    std::printf("returned\n");
    return 0;
}
