// Emits the attribute reads of a fetch sub-shader that has words after its S_SETPC_B64, as a
// compile does; with ORVEX_DUMP_SHADERS set the sub-shader is written out. Prints "done".
#include <cstdio>

#include "common/object_pool.h"
#include "shader_recompiler/frontend/decode.h"
#include "shader_recompiler/frontend/translate/emit_fetch.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "tests/shader_recompiler/frontend/fetch/fetch_fixture.h"

using namespace Shader;
using namespace Shader::Gcn;
using namespace Shader::Gcn::Test;

int main() {
    Encoder fetch = OneAttributeFetch();
    fetch.Word(0xDEADBEEF);
    FetchStage stage(fetch);
    stage.info.pgm_hash = 0xABC;
    Encoder swappc;
    swappc.Sop1(Opcode::S_SWAPPC_B64, S(0), S(FetchStage::FetchRegister));
    GcnCodeSlice slice(swappc.Span());
    const GcnInst call = GcnDecodeContext{}.decodeInstruction(slice);
    Common::ObjectPool<IR::Inst> inst_pool{64};
    Common::ObjectPool<IR::Block> block_pool{4};
    IR::Block* block = block_pool.Create(inst_pool);
    IR::IREmitter ir{*block};
    (void)EmitFetch(ir, stage.info, call);
    std::puts("done");
    return 0;
}
