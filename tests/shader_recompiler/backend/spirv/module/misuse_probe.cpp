// Misuses the module builder in the way named by argv[1]; each case must end in the GPU assertion
// stop, so the test runs this program as a child process.
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "shader_recompiler/backend/spirv/module/module.h"

namespace {

using Spirv::Id;
using Spirv::Module;

// A module with an open function and block.
struct Open {
    // The module is declared first because the two type members below call it in their
    // initializers. Ids follow creation order, so void is %1, u32 %2, the function type %3, the
    // function %4 and the first label %5. The reasons expected by the misuse test contain these
    // numbers.
    Module m;
    Id void_type = m.TypeVoid();
    Id u32_type = m.TypeInt(32, false);
    Open() {
        m.OpFunction(void_type, spv::FunctionControlMask::MaskNone, m.TypeFunction(void_type));
        m.AddLabel();
    }
    // Gives the open block its terminator before ending the function, so that Assemble finds
    // nothing wrong besides the misuse the case set up.
    void Close() {
        m.OpReturn();
        m.OpFunctionEnd();
    }
};

// The entries hold callables, so no module is built until main runs the chosen one. The keys are
// the names the misuse test passes on the command line.
const std::map<std::string, std::function<void()>> kCases{
    {"unplaced-label",
     [] {
         Open o;
         // OpLabel only reserves %6. The branch to it also terminates the block, so the function
         // can end and the stop comes from Assemble.
         o.m.OpBranch(o.m.OpLabel());
         o.m.OpFunctionEnd();
         o.m.Assemble();
     }},
    {"unpatched-phi",
     [] {
         Open o;
         const Id entry = o.m.OpLabel();
         o.m.OpBranch(entry);
         o.m.AddLabel(entry);
         o.m.DeferredOpPhi(o.u32_type, entry);
         o.Close();
         o.m.Assemble();
     }},
    {"undefined-forward-id",
     [] {
         Open o;
         o.m.ForwardId();
         o.Close();
         o.m.Assemble();
     }},
    {"open-function",
     [] {
         Open o;
         o.m.Assemble();
     }},
    {"code-after-terminator",
     [] {
         Open o;
         o.m.OpReturn();
         // OpReturn has closed the block. Constants are declarations and need no open block, so it
         // is the add that stops.
         o.m.OpIAdd(o.u32_type, o.m.Constant(o.u32_type, 1u), o.m.Constant(o.u32_type, 2u));
     }},
    {"block-without-terminator",
     [] {
         Open o;
         o.m.AddLabel();
     }},
    {"label-placed-twice",
     [] {
         Open o;
         const Id label = o.m.OpLabel();
         o.m.OpBranch(label);
         o.m.AddLabel(label);
         o.m.OpBranch(label);
         o.m.AddLabel(label);
     }},
    {"null-operand",
     [] {
         Open o;
         // The null id is the first addend; the expected reason counts it as operand 3, after the
         // result type and the result id.
         o.m.OpIAdd(o.u32_type, Id{}, o.m.Constant(o.u32_type, 2u));
     }},
    {"foreign-id",
     [] {
         Module m;
         m.TypeVector(Id{42}, 4);
     }},
    {"constant-out-of-range",
     [] {
         Module m;
         m.Constant(m.TypeInt(8, false), 300);
     }},
    {"integer-for-float-constant",
     [] {
         Module m;
         m.Constant(m.TypeFloat(32), 3);
     }},
    {"float-for-integer-constant",
     [] {
         Module m;
         m.Constant(m.TypeInt(32, true), 1.5);
     }},
    {"constant-of-non-scalar-type",
     [] {
         Module m;
         m.Constant(m.TypeBool(), 1);
     }},
    {"image-operand-count",
     [] {
         Open o;
         const Id f32 = o.m.TypeFloat(32);
         o.m.OpImageSampleExplicitLod(o.m.TypeVector(f32, 4), o.m.Constant(f32, 0.0f),
                                      o.m.Constant(f32, 0.0f), spv::ImageOperandsMask::Lod);
     }},
    {"patch-inside-function",
     [] {
         Open o;
         o.m.PatchDeferredPhi([](size_t, Id label) { return std::pair{label, label}; });
     }},
    {"phi-patched-with-null",
     [] {
         Open o;
         const Id entry = o.m.OpLabel();
         o.m.OpBranch(entry);
         o.m.AddLabel(entry);
         o.m.DeferredOpPhi(o.u32_type, entry);
         o.Close();
         // The function is closed first, because patching inside an open one is a different misuse
         // with its own case.
         o.m.PatchDeferredPhi([](size_t, Id label) { return std::pair{Id{}, label}; });
     }},
    {"conflicting-decoration",
     [] {
         Module m;
         const Id array = m.TypeRuntimeArray(m.TypeInt(32, false));
         m.Decorate(array, spv::Decoration::ArrayStride, 4);
         m.Decorate(array, spv::Decoration::ArrayStride, 8);
     }},
    {"conflicting-member-decoration",
     [] {
         Module m;
         const Id u32_type = m.TypeInt(32, false);
         const Id block = m.TypeStruct({u32_type, u32_type});
         m.MemberDecorate(block, 1, spv::Decoration::Offset, 4);
         m.MemberDecorate(block, 1, spv::Decoration::Offset, 16);
     }},
};

} // namespace

int main(int argc, char** argv) {
    // Without an argument argv[1] is a null pointer, which must not reach the std::string key, so
    // argc is tested first.
    const auto it = argc > 1 ? kCases.find(argv[1]) : kCases.end();
    if (it == kCases.end()) {
        std::fprintf(stderr, "unknown case\n");
        return 2;
    }
    it->second();
    // Reached only if the builder accepted the misuse. The exit code 0 then fails the test, which
    // wants 23.
    std::fprintf(stderr, "no stop\n");
    return 0;
}
