// Emits the attribute reads of a fetch sub-shader that has words after its S_SETPC_B64, as a
// compile does; with ORVEX_DUMP_SHADERS set the sub-shader is written out. Prints "done".
// With the argument "revoked" the compile runs as a compile worker's does, under a snapshot taken
// at the draw, after the guest took the code's memory away.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "common/object_pool.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translate/emit_fetch.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "tests/shader_recompiler/frontend/fetch/fetch_fixture.h"

using namespace Shader;
using namespace Shader::Gcn;
using namespace Shader::Gcn::Test;

int main(int argc, char** argv) {
    const bool revoked = argc > 1 && std::strcmp(argv[1], "revoked") == 0;
    Encoder fetch = OneAttributeFetch();
    fetch.Word(0xDEADBEEF);
    FetchStage stage(fetch);
    stage.info.pgm_hash = 0xABC;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* own_page = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (own_page == MAP_FAILED) {
        return 1;
    }
    std::copy(stage.code.begin(), stage.code.end(), static_cast<u32*>(own_page));
    stage.Bind(static_cast<const u32*>(own_page));
    FetchShaderSnapshot snapshot;
    if (revoked) {
        snapshot.Capture(stage.info);
        if (mprotect(own_page, page, PROT_NONE) != 0) {
            return 1;
        }
    }
    Encoder swappc;
    swappc.Sop1(Opcode::S_SWAPPC_B64, S(0), S(FetchStage::FetchRegister));
    GcnCodeSlice slice(swappc.Span());
    const GcnInst call = GcnDecodeContext{}.decodeInstruction(slice);
    Common::ObjectPool<IR::Inst> inst_pool{64};
    Common::ObjectPool<IR::Block> block_pool{4};
    IR::Block* block = block_pool.Create(inst_pool);
    IR::IREmitter ir{*block};
    {
        const ScopedFetchShaderSnapshot guard(snapshot);
        (void)EmitFetch(ir, stage.info, call);
    }
    std::puts("done");
    return 0;
}
