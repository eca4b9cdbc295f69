// The structuriser works on a tree of statements. The goto pass writes the graph as labelled code
// joined by gotos, then removes every goto by moving it outward, lifting it into a loop or moving it
// inward until it is a sibling of its label, where it becomes an if or a loop. The translate pass
// walks the goto-free tree and writes the syntax list and the IR blocks' edges.
#include "shader_recompiler/frontend/structured_control_flow.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/intrusive/list.hpp>

#include "common/assert.h"
#include "common/object_pool.h"
#include "shader_recompiler/frontend/control_flow_graph.h"
#include "shader_recompiler/ir/basic_block.h"
#include "shader_recompiler/ir/ir_emitter.h"
#include "shader_recompiler/pools.h"

namespace Shader::Gcn {
namespace {

namespace bi = boost::intrusive;

using ListHook = bi::list_base_hook<bi::link_mode<bi::normal_link>>;

// Declared ahead because a Statement holds a Tree of Statements. The links sit in the statement
// itself, so it can be in one list at a time, and erasing it only unlinks it, with the memory left
// to the pool.
struct Statement;
using Tree = bi::list<Statement, bi::base_hook<ListHook>, bi::constant_time_size<false>>;
using Node = Tree::iterator;

// CondValue, Not, Or and GotoVar are expressions, reached through op, op_b and cond and not linked
// into a list, so several statements may point at the same one.
enum class StatementKind : u32 {
    Code = 0,
    Goto = 1,
    Label = 2,
    If = 3,
    Loop = 4,
    Break = 5,
    Return = 6,
    Root = 8,
    CondValue = 9,
    Not = 10,
    Or = 11,
    SetGotoVar = 12,
    GotoVar = 13,
};

// One statement or expression; which fields mean something depends on the kind.
struct Statement : ListHook {
    Statement(StatementKind kind_, Statement* parent_) : parent{parent_}, kind{kind_} {}

    Block* block{};           // Code
    Statement* label{};       // Goto
    Tree children;            // If, Loop, Root
    IR::U1 u1_value;          // CondValue
    IR::Condition gcn_condition{}; // CondValue: the graph condition that produced it
    Statement* op{};          // Not, SetGotoVar; Or: the first operand
    Statement* op_b{};        // Or
    Statement* cond{};        // Goto, If, Loop, Break
    // A label and its goto variable share this number, so a goto finds its variable through
    // label->id. The variable tells whether a jump to that label is under way.
    u32 id{};                 // Label, SetGotoVar, GotoVar
    // Null for the Root. It must be updated when a statement changes lists, since ListOf and Level
    // read it and not the list links.
    Statement* parent;        // expressions: the Root
    StatementKind kind;
};

bool HasChildren(StatementKind kind) {
    return kind == StatementKind::If || kind == StatementKind::Loop || kind == StatementKind::Root;
}

// Statements that hold or make code; the others only emit into the block around them.
bool OpensBlock(StatementKind kind) {
    return kind == StatementKind::Code || HasChildren(kind);
}

Tree& ListOf(Statement* stmt) {
    return stmt->parent->children;
}

Node IteratorOf(Statement* stmt) {
    return Tree::s_iterator_to(*stmt);
}

u32 Level(const Statement* stmt) {
    u32 level = 0;
    for (const Statement* s = stmt->parent; s; s = s->parent) {
        ++level;
    }
    return level;
}

// After lifting the deeper of the two to the other's level, the two share a parent.
bool AreDirectlyRelated(const Statement* a, const Statement* b) {
    // For a goto at level 3 and a label at level 2, the goto's container is compared with the
    // label: the two are related when those sit in the same list.
    u32 level_a = Level(a);
    u32 level_b = Level(b);
    for (; level_a > level_b; --level_a) {
        a = a->parent;
    }
    for (; level_b > level_a; --level_b) {
        b = b->parent;
    }
    return a->parent == b->parent;
}

// The ancestor (or self) of `label` that lies in the list of `goto_stmt`.
Statement* EnclosingSibling(Statement* label, const Statement* goto_stmt) {
    // Gives the label itself when it is already in the goto's list. The label must lie in or below
    // that list, else the walk runs past the Root into the assertion.
    Statement* s = label;
    while (s->parent != goto_stmt->parent) {
        s = s->parent;
        ASSERT(s != nullptr);
    }
    return s;
}

// Whether `target` lies at or after `from` in their list.
bool IsAtOrAfter(Node from, Statement* target) {
    const Tree& list = ListOf(&*from);
    for (auto it = from; it != list.end(); ++it) {
        if (&*it == target) {
            return true;
        }
    }
    return false;
}

// Moves [first, last) of `from` to the end of `container`'s children.
void MoveInto(Statement* container, Tree& from, Node first, Node last) {
    // Splicing relinks the statements in place, so iterators stay valid, and callers go on to
    // insert at the goto's old position. The links do not carry the parent, so it is rewritten
    // afterwards. An empty range leaves the container as it was.
    Tree& children = container->children;
    const auto old_end = children.end();
    children.splice(old_end, from, first, last);
    for (Statement& moved : children) {
        moved.parent = container;
    }
}


// All the work happens in the constructor, after which the tree under the Root holds no Goto. The
// New functions set a statement's parent but do not link it; the caller places it in a list.
class GotoPass {
public:
    GotoPass(Common::ObjectPool<Statement>& pool_, CFG& cfg, Statement& root_)
        : pool{pool_}, root{root_} {
        BuildTree(cfg);
        // Each removal replaces its goto as it moves it; those replacements are removed with it.
        for (std::size_t i = gotos.size(); i-- > 0;) {
            // With three gotos from BuildTree this visits 2, 1 and 0; those that NewGoto appends
            // on the way lie past the start index. The pointer is passed by value because these
            // appends may reallocate the vector.
            RemoveGoto(gotos[i]);
        }
    }

private:
    Statement* New(StatementKind kind, Statement* parent) {
        return pool.Create(kind, parent);
    }
    Statement* NewCondValue(IR::U1 value, IR::Condition condition) {
        Statement* s = New(StatementKind::CondValue, &root);
        s->u1_value = value;
        s->gcn_condition = condition;
        return s;
    }
    Statement* NewGotoVar(u32 id) {
        Statement* s = New(StatementKind::GotoVar, &root);
        s->id = id;
        return s;
    }
    Statement* NewNot(Statement* op) {
        Statement* s = New(StatementKind::Not, &root);
        s->op = op;
        return s;
    }
    Statement* NewOr(Statement* a, Statement* b) {
        Statement* s = New(StatementKind::Or, &root);
        s->op = a;
        s->op_b = b;
        return s;
    }
    Statement* NewSetGotoVar(Statement* parent, u32 id, Statement* value) {
        Statement* s = New(StatementKind::SetGotoVar, parent);
        s->id = id;
        s->op = value;
        return s;
    }
    Statement* NewGoto(Statement* parent, Statement* label, Statement* cond) {
        Statement* s = New(StatementKind::Goto, parent);
        s->label = label;
        s->cond = cond;
        gotos.push_back(s);
        return s;
    }
    Statement* NewContainer(StatementKind kind, Statement* parent, Statement* cond) {
        Statement* s = New(kind, parent);
        s->cond = cond;
        return s;
    }

    // Labels come first, since a goto may target a later block. For block 0 jumping to an exit
    // block 1 the finished list reads: v1 = false, v0 = false, L0, v0 = false, code 0, goto L1,
    // L1, v1 = false, code 1, Return.
    void BuildTree(CFG& cfg) {
        Statement* const false_value = NewCondValue(IR::U1{IR::Value{false}}, IR::Condition::False);
        std::unordered_map<const Block*, Statement*> labels;
        labels.reserve(cfg.blocks.size());
        u32 next_id = 0;
        for (Block& block : cfg.blocks) {
            Statement* label = New(StatementKind::Label, &root);
            label->id = next_id++;
            root.children.push_back(*label);
            labels.emplace(&block, label);
        }
        Tree& list = root.children;
        for (Block& block : cfg.blocks) {
            Statement* const label = labels.at(&block);
            const Node ip = std::next(IteratorOf(label));
            // The write at the front gives the variable a value before its first read. The one
            // after the label ends the jump that arrived there; left true, it could trigger the
            // same jump again when a surrounding loop repeats.
            list.push_front(*NewSetGotoVar(&root, label->id, false_value));
            list.insert(ip, *NewSetGotoVar(&root, label->id, false_value));
            Statement* code = New(StatementKind::Code, &root);
            code->block = &block;
            list.insert(ip, *code);
            if (block.end_kind == BlockEnd::Exit) {
                list.insert(ip, *New(StatementKind::Return, &root));
                continue;
            }
            Statement* const always = NewCondValue(IR::U1{IR::Value{true}}, IR::Condition::True);
            if (block.condition == IR::Condition::True) {
                list.insert(ip, *NewGoto(&root, labels.at(block.true_target), always));
                continue;
            }
            IR::Block* const ir_block = block.ir_block;
            ASSERT(ir_block->branch_condition.IsInstRef());
            IR::Inst* const condition_ref = ir_block->branch_condition.Inst();
            // The condition value is taken out before its reference is invalidated. The translate
            // pass makes a new reference where the branch finally ends up.
            Statement* const taken = NewCondValue(IR::U1{condition_ref->Arg(0)}, block.condition);
            condition_ref->Invalidate();
            ir_block->branch_condition = {};
            // The order matters: the first goto leaves when the condition holds, so the second can
            // be unconditional and stand for the false side.
            list.insert(ip, *NewGoto(&root, labels.at(block.true_target), taken));
            list.insert(ip, *NewGoto(&root, labels.at(block.false_target), always));
        }
    }

    // Brings the goto into a list that holds the label or one of its ancestors, evens out the two
    // levels, then removes the goto beside its label. A move replaces the goto with a new
    // statement, so the returned pointer must be carried on.
    void RemoveGoto(Statement* goto_stmt) {
        Statement* const label = goto_stmt->label;
        if (goto_stmt->parent != label->parent) {
            while (!AreDirectlyRelated(goto_stmt, label)) {
                goto_stmt = MoveOutward(goto_stmt);
            }
        }
        const u32 goto_level = Level(goto_stmt);
        const u32 label_level = Level(label);
        if (goto_level > label_level) {
            for (u32 i = label_level; i < goto_level; ++i) {
                goto_stmt = MoveOutward(goto_stmt);
            }
        } else {
            Statement* const sibling = EnclosingSibling(label, goto_stmt);
            // Moving inward only works forwards, so a label that lies behind is first caught in a
            // loop with the goto at its front. That adds one to both levels, so the difference
            // read above still holds. A backward goto already in its label's list comes here too:
            // Lift puts it right before the label, and it is erased below.
            if (!IsAtOrAfter(IteratorOf(goto_stmt), sibling)) {
                goto_stmt = Lift(goto_stmt, sibling);
            }
            for (u32 i = goto_level; i < label_level; ++i) {
                goto_stmt = MoveInward(goto_stmt);
            }
        }
        ASSERT(goto_stmt->parent == label->parent);
        Tree& list = ListOf(goto_stmt);
        const Node goto_it = IteratorOf(goto_stmt);
        // A goto right before its label gets there whether or not it is taken, so it needs no
        // replacement.
        if (std::next(goto_it) == IteratorOf(label)) {
            list.erase(goto_it);
        } else if (IsAtOrAfter(goto_it, label)) {
            EliminateAsConditional(goto_stmt);
        } else {
            EliminateAsLoop(goto_stmt);
        }
    }

    // The goto leaves its parent: the parent sets the goto variable and stops running, and a new
    // goto on that variable follows the parent.
    Statement* MoveOutward(Statement* goto_stmt) {
        // For example, if p { A; goto L if c; B } becomes if p { A; v = c; if not v { B } }
        // followed by goto L if v.
        Statement* const parent = goto_stmt->parent;
        Statement* const label = goto_stmt->label;
        const u32 id = label->id;
        Tree& list = parent->children;
        const Node goto_it = IteratorOf(goto_stmt);
        list.insert(goto_it, *NewSetGotoVar(parent, id, goto_stmt->cond));
        if (parent->kind == StatementKind::Loop) {
            list.insert(goto_it, *NewContainer(StatementKind::Break, parent, NewGotoVar(id)));
        } else if (parent->kind == StatementKind::If) {
            // Everything after the goto runs only when it is not taken.
            Statement* const rest =
                NewContainer(StatementKind::If, parent, NewNot(NewGotoVar(id)));
            MoveInto(rest, list, std::next(goto_it), list.end());
            list.insert(goto_it, *rest);
        } else {
            UNREACHABLE_MSG("Invalid outward movement");
        }
        list.erase(goto_it);
        Statement* const grand_parent = parent->parent;
        // This goto is also reached when the parent is an If that was skipped, and then reads what
        // the variable last held. It relies on BuildTree clearing the variable at the start and
        // after its label.
        Statement* const moved = NewGoto(grand_parent, label, NewGotoVar(id));
        grand_parent->children.insert(std::next(IteratorOf(parent)), *moved);
        return moved;
    }

    // The label lies before the goto: the statements from its enclosing sibling up to the goto
    // become a loop that repeats while the goto is taken, entered again through a forward goto.
    Statement* Lift(Statement* goto_stmt, Statement* sibling) {
        // The list S, A, goto L if c, with L inside S, becomes loop { goto L if v; S; A; v = c }
        // while v. With v false on entry S runs from its start; on a repeat v is true and the goto
        // at the front heads for L.
        Statement* const parent = goto_stmt->parent;
        Statement* const label = goto_stmt->label;
        const u32 id = label->id;
        Tree& list = parent->children;
        const Node goto_it = IteratorOf(goto_stmt);
        // A Break leaves the nearest loop around it, so one caught here would leave the new loop
        // and not the one it was made for.
        for (auto it = IteratorOf(sibling); it != goto_it; ++it) {
            if (it->kind == StatementKind::Break) {
                UNREACHABLE_MSG("Capturing statement with break nodes");
            }
        }
        Statement* const loop = NewContainer(StatementKind::Loop, parent, NewGotoVar(id));
        MoveInto(loop, list, IteratorOf(sibling), goto_it);
        list.insert(goto_it, *loop);
        Statement* const moved = NewGoto(loop, label, NewGotoVar(id));
        loop->children.push_front(*moved);
        loop->children.push_back(*NewSetGotoVar(loop, id, goto_stmt->cond));
        list.erase(goto_it);
        return moved;
    }

    // The goto enters the statement that holds its label; what lies between runs only when the
    // goto is not taken.
    Statement* MoveInward(Statement* goto_stmt) {
        // For example, goto L if c, A, if p { B; L } becomes v = c, if not v { A }, if v or p {
        // goto L if v; B; L }.
        Statement* const parent = goto_stmt->parent;
        Statement* const label = goto_stmt->label;
        const u32 id = label->id;
        Tree& list = parent->children;
        const Node goto_it = IteratorOf(goto_stmt);
        Statement* const sibling = EnclosingSibling(label, goto_stmt);
        const Node sibling_it = IteratorOf(sibling);
        list.insert(goto_it, *NewSetGotoVar(parent, id, goto_stmt->cond));
        if (std::next(goto_it) != sibling_it) {
            Statement* const skipped =
                NewContainer(StatementKind::If, parent, NewNot(NewGotoVar(id)));
            MoveInto(skipped, list, std::next(goto_it), sibling_it);
            list.insert(goto_it, *skipped);
        }
        list.erase(goto_it);
        if (sibling->kind == StatementKind::If) {
            // The jump must get into the If whatever the If's own condition says. A Loop needs no
            // such change, since its body runs before its condition is tested.
            sibling->cond = NewOr(NewGotoVar(id), sibling->cond);
        } else if (sibling->kind != StatementKind::Loop) {
            UNREACHABLE_MSG("Invalid inward movement");
        }
        Statement* const moved = NewGoto(sibling, label, NewGotoVar(id));
        sibling->children.push_front(*moved);
        return moved;
    }

    void EliminateAsConditional(Statement* goto_stmt) {
        // The list goto L if c, A, B, L becomes if not c { A; B }, L. The range is not empty,
        // because RemoveGoto has already dealt with a goto right before its label.
        Statement* const parent = goto_stmt->parent;
        Tree& list = parent->children;
        const Node goto_it = IteratorOf(goto_stmt);
        Statement* const skipped =
            NewContainer(StatementKind::If, parent, NewNot(goto_stmt->cond));
        MoveInto(skipped, list, std::next(goto_it), IteratorOf(goto_stmt->label));
        list.insert(goto_it, *skipped);
        list.erase(goto_it);
    }

    void EliminateAsLoop(Statement* goto_stmt) {
        // The list L, A, goto L if c becomes loop { L; A } while c. The first pass is the normal
        // arrival at the label, so no test is needed ahead of it.
        Statement* const parent = goto_stmt->parent;
        Tree& list = parent->children;
        const Node goto_it = IteratorOf(goto_stmt);
        Statement* const loop = NewContainer(StatementKind::Loop, parent, goto_stmt->cond);
        MoveInto(loop, list, IteratorOf(goto_stmt->label), goto_it);
        list.insert(goto_it, *loop);
        list.erase(goto_it);
    }

    Common::ObjectPool<Statement>& pool;
    Statement& root;
    std::vector<Statement*> gotos;
};

// Emits the expression at the emitter's current position, so a goto variable is read as it stands
// at that point. A CondValue emits nothing and gives back its existing value.
IR::U1 VisitExpr(IR::IREmitter& ir, const Statement& stmt) {
    switch (stmt.kind) {
    case StatementKind::CondValue:
        return stmt.u1_value;
    case StatementKind::Not:
        return ir.LogicalNot(VisitExpr(ir, *stmt.op));
    case StatementKind::Or: {
        // Held in a local because C++ does not fix the order in which arguments are evaluated, and
        // the order of the emitted instructions would depend on it.
        const IR::U1 a = VisitExpr(ir, *stmt.op);
        return ir.LogicalOr(a, VisitExpr(ir, *stmt.op_b));
    }
    case StatementKind::GotoVar:
        return ir.GetGotoVariable(stmt.id);
    default:
        UNREACHABLE_MSG("Statement type {}", static_cast<u32>(stmt.kind));
    }
}

// The constructor walks the whole tree, with `ir` as the point where code is emitted. An `ir`
// without a block means that control does not get there, as after a Return.
class TranslatePass {
public:
    TranslatePass(Common::ObjectPool<Statement>& stmt_pool_, Pools& pools_,
                  IR::AbstractSyntaxList& syntax_list_, Statement& root)
        : stmt_pool{stmt_pool_}, pools{pools_}, syntax_list{syntax_list_} {
        Visit(root, nullptr, nullptr);
    }

private:
    IR::Block* NewBlock() {
        return pools.block_pool.Create(pools.inst_pool);
    }

    void AppendBlockNode(IR::Block* block) {
        auto& node = syntax_list.emplace_back();
        node.type = IR::AbstractSyntaxNode::Type::Block;
        node.data.block = block;
    }

    // Where a list's statements go: the list's first code block when nothing ahead of it needs a
    // block of its own, else a new block.
    void Start(Statement& parent) {
        const auto first = std::find_if(parent.children.begin(), parent.children.end(),
                                        [](const Statement& s) {
                                            return OpensBlock(s.kind) ||
                                                   s.kind == StatementKind::Break ||
                                                   s.kind == StatementKind::Return;
                                        });
        if (first != parent.children.end() && first->kind == StatementKind::Code) {
            IR::Block* const block = first->block->ir_block;
            // Goto-variable writes ahead of the code must land before its instructions, hence the
            // insertion point at the start. The block's node is added when Visit reaches the Code,
            // where the test against `ir.block` avoids a branch from the block to itself.
            ir = IR::IREmitter{*block, block->begin()};
            return;
        }
        StartNewBlock();
    }

    void StartNewBlock() {
        IR::Block* const block = NewBlock();
        AppendBlockNode(block);
        ir = IR::IREmitter{*block};
    }

    // Statements that emit code after a Return begin a block of their own.
    void EnsureCurrentBlock() {
        if (!ir.block) {
            StartNewBlock();
        }
    }

    // `break_block` is the merge block of the nearest loop, passed on through Ifs.
    // `fallthrough_block` is where the end of the list leads: an If's merge block or a loop's
    // continue block. Both are null for the Root.
    void Visit(Statement& parent, IR::Block* break_block, IR::Block* fallthrough_block) {
        Start(parent);
        // MergeBlock may insert a Code right after the current statement; the iterator survives
        // that, and the new statement is visited next.
        for (auto it = parent.children.begin(); it != parent.children.end(); ++it) {
            Statement& stmt = *it;
            switch (stmt.kind) {
            case StatementKind::Label:
                break;
            case StatementKind::Code: {
                IR::Block* const block = stmt.block->ir_block;
                const bool first_visit = visited.insert(block).second;
                ASSERT(first_visit);
                // Structure before the code enters it through its merge or skip block; code that
                // directly follows other code is entered by falling through.
                if (ir.block && ir.block != block) {
                    ir.block->AddBranch(block);
                }
                AppendBlockNode(block);
                ir = IR::IREmitter{*block};
                break;
            }
            case StatementKind::SetGotoVar:
                EnsureCurrentBlock();
                ir.SetGotoVariable(stmt.id, VisitExpr(ir, *stmt.op));
                break;
            case StatementKind::If:
                VisitIf(parent, stmt, break_block);
                break;
            case StatementKind::Loop:
                VisitLoop(parent, stmt);
                break;
            case StatementKind::Break: {
                EnsureCurrentBlock();
                ASSERT(break_block != nullptr);
                IR::Block* const skip = MergeBlock(parent, stmt);
                const IR::U1 cond = ir.ConditionRef(VisitExpr(ir, *stmt.cond));
                // The first successor is the one taken when the condition holds; VisitIf and the
                // loop's continue block keep the same order.
                ir.block->AddBranch(break_block);
                ir.block->AddBranch(skip);
                auto& node = syntax_list.emplace_back();
                node.type = IR::AbstractSyntaxNode::Type::Break;
                node.data.break_node.cond = cond;
                node.data.break_node.merge = break_block;
                node.data.break_node.skip = skip;
                ir = IR::IREmitter{*skip};
                break;
            }
            case StatementKind::Return: {
                EnsureCurrentBlock();
                IR::Block* const ret = NewBlock();
                IR::IREmitter{*ret}.Epilogue();
                ir.block->AddBranch(ret);
                AppendBlockNode(ret);
                syntax_list.emplace_back().type = IR::AbstractSyntaxNode::Type::Return;
                // With no current block, a list that ends here adds neither a branch to the
                // fallthrough block nor an Unreachable node.
                ir = IR::IREmitter{};
                break;
            }
            default:
                UNREACHABLE_MSG("Statement type {}", static_cast<u32>(stmt.kind));
            }
        }
        if (!ir.block) {
            return;
        }
        if (fallthrough_block) {
            ir.block->AddBranch(fallthrough_block);
        } else {
            syntax_list.emplace_back().type = IR::AbstractSyntaxNode::Type::Unreachable;
        }
    }

    void VisitIf(Statement& parent, Statement& stmt, IR::Block* break_block) {
        EnsureCurrentBlock();
        // Needed before the body is visited, because the end of the body branches to it.
        IR::Block* const merge = MergeBlock(parent, stmt);
        IR::Block* const current = ir.block;
        const IR::U1 cond = ir.ConditionRef(VisitExpr(ir, *stmt.cond));
        // The If node must precede its body, whose block is not known yet, so a slot is reserved
        // and filled in later, by index because the list grows meanwhile. The body's first block
        // lands at k + 1, since labels and goto-variable writes add no nodes.
        const std::size_t k = syntax_list.size();
        syntax_list.emplace_back();
        Visit(stmt, break_block, merge);
        IR::Block* const body = syntax_list.at(k + 1).data.block;
        current->AddBranch(body);
        current->AddBranch(merge);
        auto& node = syntax_list[k];
        node.type = IR::AbstractSyntaxNode::Type::If;
        node.data.if_node.cond = cond;
        node.data.if_node.body = body;
        node.data.if_node.merge = merge;
        auto& end = syntax_list.emplace_back();
        end.type = IR::AbstractSyntaxNode::Type::EndIf;
        end.data.end_if.merge = merge;
        ir = IR::IREmitter{*merge, merge->begin()};
    }

    // The nodes come out as header block, Loop, body, continue block, Repeat. The condition is
    // tested in the continue block, so the body runs before the first test. A Break inside goes to
    // this loop's merge block, not to that of an outer loop.
    void VisitLoop(Statement& parent, Statement& stmt) {
        IR::Block* const header = NewBlock();
        if (ir.block) {
            ir.block->AddBranch(header);
        }
        AppendBlockNode(header);
        IR::Block* const continue_block = NewBlock();
        IR::Block* const merge = MergeBlock(parent, stmt);
        const std::size_t k = syntax_list.size();
        syntax_list.emplace_back();
        Visit(stmt, merge, continue_block);
        IR::IREmitter continue_ir{*continue_block};
        const IR::U1 cond = continue_ir.ConditionRef(VisitExpr(continue_ir, *stmt.cond));
        IR::Block* const body = syntax_list.at(k + 1).data.block;
        header->AddBranch(body);
        continue_block->AddBranch(header);
        continue_block->AddBranch(merge);
        auto& node = syntax_list[k];
        node.type = IR::AbstractSyntaxNode::Type::Loop;
        node.data.loop.body = body;
        node.data.loop.continue_block = continue_block;
        node.data.loop.merge = merge;
        AppendBlockNode(continue_block);
        auto& repeat = syntax_list.emplace_back();
        repeat.type = IR::AbstractSyntaxNode::Type::Repeat;
        repeat.data.repeat.cond = cond;
        repeat.data.repeat.header = header;
        repeat.data.repeat.merge = merge;
        ir = IR::IREmitter{*merge, merge->begin()};
    }

    // The block that follows `stmt` in `parent`: the next code block when only labels and
    // goto-variable writes come first, else an empty block put right after `stmt`. A break or
    // return in between needs a block of its own, so it is not looked past either.
    IR::Block* MergeBlock(Statement& parent, Statement& stmt) {
        for (auto it = std::next(IteratorOf(&stmt)); it != parent.children.end(); ++it) {
            if (it->kind == StatementKind::Code) {
                return it->block->ir_block;
            }
            if (it->kind != StatementKind::Label && it->kind != StatementKind::SetGotoVar) {
                break;
            }
        }
        // The new Code makes Visit add the block's node next. The placeholder comes from `pools`,
        // which the caller owns, since the IR block still points to it through source_block after
        // BuildASL's statement pool is gone.
        Block* const placeholder = pools.placeholder_blocks.Create();
        placeholder->is_placeholder = true;
        IR::Block* const block = NewBlock();
        placeholder->ir_block = block;
        block->source_block = placeholder;
        Statement* const code = stmt_pool.Create(StatementKind::Code, &parent);
        code->block = placeholder;
        parent.children.insert(std::next(IteratorOf(&stmt)), *code);
        return block;
    }

    Common::ObjectPool<Statement>& stmt_pool;
    Pools& pools;
    IR::AbstractSyntaxList& syntax_list;
    IR::IREmitter ir;
    std::unordered_set<const IR::Block*> visited;
};

} // namespace

// Both passes run in the constructors of temporaries and share the statement pool, which must
// outlive them. The graph is used up on the way: conditional blocks lose their branch condition,
// so a second run on them would fail BuildTree's assertion.
IR::AbstractSyntaxList BuildASL(Pools& pools, CFG& cfg, [[maybe_unused]] Info& info) {
    Common::ObjectPool<Statement> stmt_pool{64};
    Statement& root = *stmt_pool.Create(StatementKind::Root, nullptr);
    GotoPass{stmt_pool, cfg, root};
    IR::AbstractSyntaxList syntax_list;
    TranslatePass{stmt_pool, pools, syntax_list, root};
    return syntax_list;
}

} // namespace Shader::Gcn
