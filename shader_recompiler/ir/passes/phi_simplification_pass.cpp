// Phi simplification over the strongly connected components of the phi graph (an edge from a phi
// to each phi among its operands):
// - when every value entering a component from outside comes from the same one-argument operation,
//   the phis carry that operation's input and the operation is applied once after them, so a
//   loop-carried value converted on every way into the loop is carried unconverted;
// - components that compute the same thing from the same outside values are merged.
#include <limits>
#include <span>
#include <unordered_map>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "common/assert.h"
#include "shader_recompiler/ir/passes/ir_passes.h"
#include "shader_recompiler/ir/passes/pass_util.h"

namespace Shader::Optimization {

namespace {

using IR::Block;
using IR::Inst;
using IR::Opcode;
using IR::Value;

// Phis that belong to no component found here (they follow a Void among a block's phis).
constexpr u32 NO_SCC = std::numeric_limits<u32>::max();

bool IsCompositeExtract(Opcode op) {
    // Extracts take a second argument, the component, so they need their own path through
    // HasCommonOp, which turns down other operations that do not have exactly one argument.
    return op == Opcode::CompositeExtractU32x2 || op == Opcode::CompositeExtractU32x3 ||
           op == Opcode::CompositeExtractU32x4;
}

// Values a phi can carry; register, attribute and patch names are not values.
bool IsCarriedType(IR::Type type) {
    constexpr IR::Type values = IR::Type::U1 | IR::Type::U8 | IR::Type::U16 | IR::Type::U32 |
                                IR::Type::U64 | IR::Type::F16 | IR::Type::F32 | IR::Type::F64 |
                                IR::Type::U32x2 | IR::Type::U32x3 | IR::Type::U32x4 |
                                IR::Type::F16x2 | IR::Type::F16x3 | IR::Type::F16x4 |
                                IR::Type::F32x2 | IR::Type::F32x3 | IR::Type::F32x4 |
                                IR::Type::F64x2 | IR::Type::F64x3 | IR::Type::F64x4;
    // Void has no bits set, so the mask test alone would let it through.
    return type != IR::Type::Void && (type & ~values) == IR::Type::Void;
}

bool IsPhiOfScc(const Value& value, u32 scc) {
    return value.IsPhi() && value.Inst()->SccIndex() == scc;
}

// Opcode Void means no operation has been met yet. HasCommonOp fills this in from the first
// outside operand and holds later ones to it, so each new query must start from a fresh object.
struct CommonOp {
    Opcode opcode = Opcode::Void;
    u32 index = 0; // component of a composite extract
};

// One component: either phis that reach each other through their operands, or a single phi. The
// order of the phis matters, because hashing and comparison identify a member by its position in
// the list.
struct PhiScc {
    bool in_worklist = false;
    // Set when another component has taken over the outside uses. The phis themselves stay in
    // their blocks.
    bool replaced = false;
    u64 hash = 0;
    boost::container::small_vector<Inst*, 4> phis;

    // Any member would do, as the finder gives all phis of a component the same number.
    u32 Number() const {
        return phis.front()->SccIndex();
    }

    // Whether every value entering from outside is an instance of one single-argument operation
    // (or a composite extract of one component). The argument must be a value: reads of two
    // user-data registers must not become a read of a phi of register names.
    bool HasCommonOp(CommonOp& op) const {
        ASSERT(!phis.empty());
        const u32 scc = Number();
        for (const Inst* const phi : phis) {
            for (std::size_t i = 0; i < phi->NumArgs(); ++i) {
                const Value operand = phi->Arg(i);
                // An immediate comes from no operation that could be moved behind the phi, so one
                // such operand rules out the fold.
                if (!operand.IsInstRef()) {
                    return false;
                }
                if (operand.IsPhi()) {
                    // A phi of this component is a back edge and adds nothing new. A phi of
                    // another one blocks the fold for now; if that component folds later, this
                    // operand becomes the applied operation and the component is tried again.
                    if (operand.Inst()->SccIndex() != scc) {
                        return false;
                    }
                    continue;
                }
                const Inst& producer = *operand.Inst();
                const Opcode opcode = producer.GetOpcode();
                const bool is_extract = IsCompositeExtract(opcode);
                // The component has to be a constant because it becomes part of the operation:
                // extracts of component 0 and of component 1 count as different operations.
                if (is_extract && (!producer.Arg(1).IsImmediate() ||
                                   producer.Arg(1).Tag() != IR::Type::U32)) {
                    return false;
                }
                const u32 index = is_extract ? producer.Arg(1).U32() : 0;
                // Only the first producer needs the full check, since later ones must have the
                // same opcode and component.
                if (op.opcode == Opcode::Void) {
                    if (!is_extract &&
                        (IR::NumArgsOf(opcode) != 1 || opcode == Opcode::InverseBallot ||
                         !IsCarriedType(IR::ArgTypeOf(opcode, 0)))) {
                        return false;
                    }
                    op = CommonOp{opcode, index};
                } else if (opcode != op.opcode || index != op.index) {
                    return false;
                }
            }
        }
        // A component fed by nothing but its own phis would leave the operation unset; at least
        // one value is expected to enter from outside.
        ASSERT(op.opcode != Opcode::Void);
        return true;
    }

    // Phis of other components that read a phi of this one.
    boost::container::small_vector<Inst*, 4> SccUses() const {
        boost::container::small_vector<Inst*, 4> result;
        for (const Inst* const phi : phis) {
            for (const IR::Use& use : phi->Uses()) {
                if (use.user->GetOpcode() == Opcode::Phi &&
                    use.user->SccIndex() != phi->SccIndex()) {
                    result.push_back(use.user);
                }
            }
        }
        return result;
    }

    // Requires an operation that HasCommonOp has just confirmed, so that each operand that is a
    // non-phi instruction is an instance of it and can give way to its input. For example, p =
    // phi(BitCast(a), p) becomes p = phi(a, p), and outside users of p read BitCast(p) instead.
    void FoldCommonOp(const CommonOp& op) {
        for (Inst* const phi : phis) {
            for (std::size_t i = 0; i < phi->NumArgs(); ++i) {
                const Value operand = phi->Arg(i);
                // Phi operands are left alone: they belong to this component and switch to
                // carrying the input as well.
                if (operand.IsInstRef() && !operand.IsPhi()) {
                    phi->SetArg(i, operand.Inst()->Arg(0));
                }
            }
            // The phi no longer holds its register's value: lowering gives it a virtual register.
            phi->SetFlags(static_cast<u64>(IR::ArgTypeOf(op.opcode, 0)));
            phi->SetRegTag(IR::EMPTY_REG_TAG);
            // Copied before the operation is created, because SetArg changes the use list and the
            // new instruction becomes a user of the phi. Walking the live list could make that
            // instruction its own argument.
            const std::vector<IR::Use> uses{phi->Uses().begin(), phi->Uses().end()};
            Inst* applied = nullptr;
            for (const IR::Use& use : uses) {
                if (IsPhiOfScc(Value{use.user}, phi->SccIndex())) {
                    continue;
                }
                // Created at the first outside use and shared by the rest, so a phi read only
                // inside its component gets no extra instruction. It goes behind the leading phis
                // of the phi's own block, ahead of the block's other instructions.
                if (applied == nullptr) {
                    Block& block = *phi->GetParent();
                    applied = IsCompositeExtract(op.opcode)
                                  ? &*block.PrependNewInst(FirstNonPhi(block), op.opcode,
                                                           {Value{phi}, Value{op.index}})
                                  : &*block.PrependNewInst(FirstNonPhi(block), op.opcode,
                                                           {Value{phi}});
                }
                use.user->SetArg(use.operand, Value{applied});
            }
        }
    }

    // Hashes what IsSameAs compares, but more coarsely, so equal hashes only make two components
    // candidates for merging.
    void ComputeStructureHash() {
        const auto combine = [](u64 h, u64 v) {
            return h ^ ((h << 12) + (h >> 4) + 0x9E3779B9 + v);
        };
        u64 h = phis.size() + 0x9E3779B9;
        const u32 scc = Number();
        for (const Inst* const phi : phis) {
            h = combine(h, reinterpret_cast<u64>(phi->GetParent()));
            for (std::size_t i = 0; i < phi->NumArgs(); ++i) {
                const Value operand = phi->Arg(i);
                h = combine(h, operand.IsInstRef() ? 0 : 1);
                if (!operand.IsInstRef()) {
                    h = combine(h, operand.Hash());
                } else if (!operand.IsPhi()) {
                    // An instruction from outside adds a fixed marker, not its identity.
                    // DeduplicateSccs computes each hash once and then keeps rewriting operands,
                    // and exchanging one outside instruction for another leaves the hash valid.
                    h = combine(h, 0);
                } else {
                    const bool inside = operand.Inst()->SccIndex() == scc;
                    h = combine(h, inside ? 1 : 0);
                    if (inside) {
                        // Members are named by position so that separate loops can match: p =
                        // phi(a, p) and q = phi(a, q) both refer to position 0.
                        h = combine(h, Position(operand.Inst()));
                    }
                }
            }
        }
        hash = h;
    }

    // Same blocks, same outside values, same shape. Immediates are compared by value: equal
    // hashes of different constants must not merge two components.
    bool IsSameAs(const PhiScc& other) const {
        // Phis are paired in stored order. Two equal components whose members were stored in
        // different orders are treated as different, which only loses a merge.
        if (phis.size() != other.phis.size()) {
            return false;
        }
        for (std::size_t i = 0; i < phis.size(); ++i) {
            const Inst* const a = phis[i];
            const Inst* const b = other.phis[i];
            if (a->GetParent() != b->GetParent() || a->NumArgs() != b->NumArgs()) {
                return false;
            }
            for (std::size_t j = 0; j < a->NumArgs(); ++j) {
                // Incoming blocks are not part of the hash, so they are compared here: the same
                // two values arriving from swapped predecessors make a different phi.
                if (a->PhiBlock(j) != b->PhiBlock(j) || !SameOperand(other, a, b, j)) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    // Expects a member of this component; for any other phi the result would be phis.size().
    std::size_t Position(const Inst* phi) const {
        const auto it = std::ranges::find(phis, phi);
        return static_cast<std::size_t>(it - phis.begin());
    }

    bool SameOperand(const PhiScc& other, const Inst* a, const Inst* b, std::size_t j) const {
        const Value x = a->Arg(j);
        const Value y = b->Arg(j);
        if (x.IsInstRef() != y.IsInstRef()) {
            return false;
        }
        if (!x.IsInstRef()) {
            return x == y;
        }
        const Inst* const xi = x.Inst();
        const Inst* const yi = y.Inst();
        if (xi->GetOpcode() != yi->GetOpcode()) {
            return false;
        }
        if (xi->GetOpcode() != Opcode::Phi) {
            // Other instructions must be the very same one. Two separate but equal conversions do
            // not match here, which is why DeduplicateBlockInsts runs during merging.
            return xi == yi;
        }
        if (xi->Type() != yi->Type()) {
            return false;
        }
        const bool x_inside = xi->SccIndex() == a->SccIndex();
        const bool y_inside = yi->SccIndex() == b->SccIndex();
        // Inside phis match by position, which assumes the pair is equal while that is still being
        // checked. This holds for a cycle because IsSameAs accepts only when every pair passes.
        if (x_inside && y_inside) {
            return Position(xi) == other.Position(yi);
        }
        // Outside phis must be identical, and an inside phi never matches an outside one.
        return !x_inside && !y_inside && xi == yi;
    }
};

// Tarjan's algorithm over the phi graph, with an explicit stack of frames.
class PhiSccFinder {
public:
    // Numbers are written after the whole search, so a phi's SccIndex is its component's position
    // in sccs. The later steps index sccs with it, so the vector must not be reordered or
    // shortened.
    explicit PhiSccFinder(std::span<Inst* const> phis) {
        nodes.max_load_factor(1.0f);
        nodes.reserve(phis.size());
        for (Inst* const phi : phis) {
            if (nodes[phi].index == UNVISITED) {
                StrongConnect(phi);
            }
        }
        for (std::size_t n = 0; n < sccs.size(); ++n) {
            for (Inst* const phi : sccs[n].phis) {
                phi->SetSccIndex(static_cast<u32>(n));
            }
        }
    }

    // A component is added after the ones its phis read, so operands have lower numbers than their
    // readers.
    std::vector<PhiScc> sccs;

private:
    static constexpr u32 UNVISITED = std::numeric_limits<u32>::max();

    // index is the order of the first visit; low_link is the lowest index found so far that the
    // phi can reach among phis still on the stack.
    struct NodeInfo {
        u32 index = UNVISITED;
        u32 low_link = UNVISITED;
        bool on_stack = false;
    };
    struct Frame {
        Inst* phi;
        // Where to resume scanning once a visited operand's own frame is finished.
        std::size_t next_operand;
    };
    using Frames = boost::container::small_vector<Frame, 8>;

    void Visit(Inst* phi, Frames& frames) {
        NodeInfo& node = nodes[phi];
        node.index = node.low_link = next_index++;
        node.on_stack = true;
        stack.push_back(phi);
        frames.push_back(Frame{phi, 0});
    }

    void StrongConnect(Inst* root) {
        Frames frames;
        Visit(root, frames);
        while (!frames.empty()) {
            Inst* const phi = frames.back().phi;
            // This reference survives the insertions below, as unordered_map does not move its
            // elements when it grows.
            NodeInfo& node = nodes[phi];
            bool descended = false;
            while (frames.back().next_operand < phi->NumArgs()) {
                // The position advances before descending, so the scan continues with the next
                // operand when this frame is on top again.
                const Value operand = phi->Arg(frames.back().next_operand++);
                if (!operand.IsPhi()) {
                    continue;
                }
                const NodeInfo& target = nodes[operand.Inst()];
                if (target.index == UNVISITED) {
                    Visit(operand.Inst(), frames);
                    descended = true;
                    break;
                }
                // A visited phi that has left the stack belongs to a finished component and cannot
                // lead back here.
                if (target.on_stack) {
                    node.low_link = std::min(node.low_link, target.index);
                }
            }
            if (descended) {
                continue;
            }
            // Nothing below this phi reaches an earlier one, so it and all phis above it on the
            // stack form a component. If p0 and p1 read each other, p1 gets low link 0 and passes
            // it up, and p0 then pops p1 and itself.
            if (node.low_link == node.index) {
                PhiScc& scc = sccs.emplace_back();
                Inst* member = nullptr;
                do {
                    member = stack.back();
                    stack.pop_back();
                    nodes[member].on_stack = false;
                    scc.phis.push_back(member);
                } while (member != phi);
            }
            const u32 low_link = node.low_link;
            frames.pop_back();
            if (!frames.empty()) {
                NodeInfo& parent = nodes[frames.back().phi];
                // This stands in for the return from a recursive call. If the child closed its own
                // component, its low link is above the parent's index and the minimum changes
                // nothing.
                parent.low_link = std::min(parent.low_link, low_link);
            }
        }
    }

    std::unordered_map<Inst*, NodeInfo> nodes;
    boost::container::small_vector<Inst*, 4> stack;
    u32 next_index = 0;
};

// The leading phis of every block, in block order. Every other phi is marked as belonging to no
// component, so that no stale number makes it look like a member of one.
std::vector<Inst*> CollectPhis(IR::Program& program) {
    std::vector<Inst*> phis;
    for (Block* const block : program.blocks) {
        bool leading = true;
        for (Inst& inst : *block) {
            if (inst.GetOpcode() != Opcode::Phi) {
                leading = false;
                continue;
            }
            inst.SetSccIndex(NO_SCC);
            if (leading) {
                phis.push_back(&inst);
            }
        }
    }
    return phis;
}

void FoldCommonOps(std::vector<PhiScc>& sccs) {
    std::vector<u32> worklist;
    for (u32 n = 0; n < sccs.size(); ++n) {
        worklist.push_back(n);
        sccs[n].in_worklist = true;
    }
    while (!worklist.empty()) {
        // Components are taken from the back, so readers are tried before what they read and come
        // round again when one of their operands folds.
        PhiScc& scc = sccs[worklist.back()];
        worklist.pop_back();
        scc.in_worklist = false;
        CommonOp op;
        if (!scc.HasCommonOp(op)) {
            continue;
        }
        // Gathered before folding, because afterwards those phis read the applied operation and no
        // longer appear among the uses.
        const auto uses = scc.SccUses();
        // Repeats while the inputs share a further operation: phi(f(g(a)), f(g(b))) becomes
        // phi(g(a), g(b)), then phi(a, b). The second round inserts g ahead of f, so f reads g's
        // result.
        do {
            scc.FoldCommonOp(op);
            op = CommonOp{};
        } while (scc.HasCommonOp(op));
        for (const Inst* const user : uses) {
            const u32 n = user->SccIndex();
            // The bound leaves out phis marked NO_SCC, and the flag drops users listed more than
            // once.
            if (n < sccs.size() && !sccs[n].in_worklist) {
                sccs[n].in_worklist = true;
                worklist.push_back(n);
            }
        }
    }
}

struct SccGroup {
    boost::container::small_vector<u32, 4> members; // ascending component numbers
    bool in_worklist = false;
};

// The structure hash is already a hash.
struct IdentityHash {
    std::size_t operator()(u64 value) const {
        return static_cast<std::size_t>(value);
    }
};

void DeduplicateSccs(std::vector<PhiScc>& sccs) {
    std::unordered_map<u64, SccGroup, IdentityHash> groups;
    for (u32 n = 0; n < sccs.size(); ++n) {
        sccs[n].ComputeStructureHash();
        groups[sccs[n].hash].members.push_back(n);
    }
    // Pointers to the groups stay valid because unordered_map keeps its elements in place, and
    // lookups in merge use hashes that already have a group.
    std::vector<SccGroup*> worklist;
    for (auto& [hash, group] : groups) {
        if (group.members.size() >= 2) {
            group.in_worklist = true;
            worklist.push_back(&group);
        }
    }
    // Moves the outside uses of each phi in one component to the phi at the same position in the
    // other, so both must have passed IsSameAs.
    const auto merge = [&](const PhiScc& into, const PhiScc& from) {
        for (std::size_t i = 0; i < from.phis.size(); ++i) {
            Inst* const b = from.phis[i];
            Inst* const a = into.phis[i];
            const std::vector<IR::Use> uses{b->Uses().begin(), b->Uses().end()};
            for (const IR::Use& use : uses) {
                Inst* const user = use.user;
                // Uses within the replaced component stay, so its phis end up read only by each
                // other.
                if (IsPhiOfScc(Value{user}, b->SccIndex())) {
                    continue;
                }
                if (user->GetOpcode() == Opcode::Phi && user->SccIndex() < sccs.size()) {
                    // Two components that differed only in reading one or the other of these phis
                    // may now be equal, so the reader's group is compared again.
                    SccGroup& group = groups[sccs[user->SccIndex()].hash];
                    if (!group.in_worklist) {
                        group.in_worklist = true;
                        worklist.push_back(&group);
                    }
                }
                // The uses were copied up front, so an entry may name an instruction that has
                // since been removed.
                if (user->GetOpcode() == Opcode::Void) {
                    continue;
                }
                user->SetArg(use.operand, Value{a});
                // The user may now repeat a neighbour, as BitCast(b) does beside BitCast(a) once b
                // is a. Joining them lets phis that read the two compare equal.
                DeduplicateBlockInsts(*user->GetParent());
            }
        }
    };
    while (!worklist.empty()) {
        SccGroup& group = *worklist.back();
        worklist.pop_back();
        // Cleared before the comparisons so that a merge below can queue this same group again.
        group.in_worklist = false;
        for (std::size_t i = 0; i < group.members.size(); ++i) {
            PhiScc& a = sccs[group.members[i]];
            for (std::size_t j = i + 1; j < group.members.size() && !a.replaced; ++j) {
                PhiScc& b = sccs[group.members[j]];
                if (!b.replaced && a.IsSameAs(b)) {
                    merge(a, b);
                    b.replaced = true;
                }
            }
        }
    }
}

// An operation belongs here only if its result depends on nothing but its arguments and its block,
// since what lies between two copies is not examined.
bool IsDeduplicated(Opcode op) {
    return op == Opcode::BitCastU32F32 || op == Opcode::BitCastF32U32 ||
           op == Opcode::UnpackUint2x32 || op == Opcode::Ballot;
}

// Argument counts are not compared, so the caller has to match the opcodes first.
bool SameArgs(const Inst& a, const Inst& b) {
    for (std::size_t i = 0; i < a.NumArgs(); ++i) {
        if (a.Arg(i) != b.Arg(i)) {
            return false;
        }
    }
    return true;
}

} // namespace

// The first copy is kept because it comes before the users of the later ones. Chains collapse in
// one sweep: with a = f(x), b = f(x), c = g(a), d = g(b), replacing b by a makes d equal to c by
// the time d is reached.
void DeduplicateBlockInsts(IR::Block& block) {
    boost::container::small_vector<Inst*, 8> kept;
    for (auto it = FirstNonPhi(block); it != block.end(); ++it) {
        Inst& inst = *it;
        if (!IsDeduplicated(inst.GetOpcode())) {
            continue;
        }
        const auto same = std::ranges::find_if(kept, [&](const Inst* other) {
            return other->GetOpcode() == inst.GetOpcode() && SameArgs(*other, inst);
        });
        if (same != kept.end()) {
            inst.ReplaceUsesWith(Value{*same});
        } else {
            kept.push_back(&inst);
        }
    }
}

void PhiSimplificationPass(IR::Program& program) {
    const std::vector<Inst*> phis = CollectPhis(program);
    PhiSccFinder finder{phis};
    // Folding comes first because it strips separate conversions of one value: phis of two
    // different BitCast(a) instructions both become phis of a, which the comparison can match.
    // Both steps rely on the component numbers assigned by the finder.
    FoldCommonOps(finder.sccs);
    DeduplicateSccs(finder.sccs);
}

} // namespace Shader::Optimization
