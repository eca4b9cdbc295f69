#!/usr/bin/env python3
"""Writes the typed instruction wrappers of Spirv::Module from the SPIR-V grammar files.

usage: gen_instructions.py GRAMMAR_DIR OUT_INC OUT_CPP

OUT_INC holds the member declarations (included inside the class), OUT_CPP their definitions and
the names of the decorations (for the messages of conflicting decorations).
Only the instructions a shader module writes into function code are generated; declarations that
the module deduplicates or places in a section of its own (types, constants, annotations, debug,
mode setting, functions, labels, phis, switches, variables) are written by hand in module.cpp.
"""
import json
import os
import re
import sys

CODE_CLASSES = {
    "Miscellaneous", "Memory", "Function", "Conversion", "Composite", "Arithmetic", "Bit",
    "Relational_and_Logical", "Derivative", "Control-Flow", "Atomic", "Primitive", "Barrier",
    "Non-Uniform", "Image",
}
EXTRA_OPS = {
    "OpReadClockKHR", "OpIsHelperInvocationEXT", "OpBeginInvocationInterlockEXT",
    "OpEndInvocationInterlockEXT", "OpFragmentMaskFetchAMD", "OpFragmentFetchAMD",
}
HAND_WRITTEN = {
    "OpNop", "OpSizeOf", "OpVariable", "OpFunction", "OpFunctionParameter", "OpFunctionEnd",
    "OpLabel", "OpPhi", "OpSwitch", "OpLifetimeStart", "OpLifetimeStop",
}
SKIP_SUFFIXES = ("INTEL", "NV", "ALTERA", "QCOM", "ARM")
TERMINATORS = {
    "OpBranch", "OpBranchConditional", "OpReturn", "OpReturnValue", "OpKill", "OpUnreachable",
    "OpTerminateInvocation",
}
# Extension instructions also offered under their plain name.
ALIASES = {"OpAtomicFMinEXT": "OpAtomicFMin", "OpAtomicFMaxEXT": "OpAtomicFMax",
           "OpAtomicFAddEXT": "OpAtomicFAdd"}
ID_KINDS = {"IdRef", "IdScope", "IdMemorySemantics"}
VALUE_ENUMS = {"GroupOperation", "PackedVectorFormat", "StorageClass"}
MASK_ENUMS = {"ImageOperands", "MemoryAccess", "LoopControl", "SelectionControl"}
KEYWORDS = {"default", "operator", "delete", "new", "union", "class", "template", "this", "int",
            "float", "double", "bool", "char", "short", "long", "signed", "unsigned", "const",
            "register", "return", "switch", "case", "for", "while", "do", "if", "else", "goto",
            "sizeof", "static", "void", "volatile", "auto", "result"}

# Extended instruction sets: grammar file, import helper, void result type.
EXT_SETS = [
    ("extinst.glsl.std.450.grammar.json", "GetGLSLstd450"),
    ("extinst.spv-amd-shader-trinary-minmax.grammar.json", "GetAmdTrinaryMinMax"),
    ("extinst.spv-amd-gcn-shader.grammar.json", "GetAmdGcnShader"),
    ("extinst.spv-amd-shader-explicit-vertex-parameter.grammar.json",
     "GetAmdExplicitVertexParameter"),
    ("extinst.nonsemantic.debugprintf.grammar.json", "GetDebugPrintf"),
]
VOID_EXT_OPS = {"DebugPrintf"}


def ident(text, fallback):
    text = (text or "").strip().strip("'")
    text = text.split("'")[0].split(",")[0]
    text = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", text)
    text = re.sub(r"[^A-Za-z0-9]+", "_", text).strip("_").lower()
    if not text:
        text = fallback
    if text[0].isdigit():
        text = "v" + text
    if text in KEYWORDS:
        text += "_"
    return text


def snake(kind):
    return ident(kind, "operand")


class Param:
    def __init__(self, decl, default, write):
        self.decl, self.default, self.write = decl, default, write


def params_of(opname, operands, mask_params):
    """Returns (has_result_type, has_result, [Param]) or None when an operand kind is unknown."""
    has_type = has_result = False
    params = []
    names = set()

    def unique(name):
        base, n = name, 2
        while name in names:
            name = f"{base}_{n}"
            n += 1
        names.add(name)
        return name

    for op in operands:
        kind, q = op["kind"], op.get("quantifier", "")
        if kind == "IdResultType":
            has_type = True
            params.append(Param("Id result_type", None, "w.Ref(result_type);"))
            names.add("result_type")
            continue
        if kind == "IdResult":
            has_result = True
            params.append(None)  # marks where the result id goes
            continue
        name = ident(op.get("name"), "operands" if q == "*" else snake(kind))
        if q == "*":  # "'Argument 0', +\n'Argument 1', ..." names a list: arguments
            name = re.sub(r"_\d+$", "", name)
            name += "" if name.endswith("s") else "s"
        name = unique(name)
        if kind in ID_KINDS:
            if q == "":
                params.append(Param(f"Id {name}", None, f"w.Ref({name});"))
            elif q == "?":
                params.append(Param(f"Id {name}", "Id{}", f"w.OptionalRef({name});"))
            else:
                params.append(Param(f"IdSpan {name}", "{}", f"w.Refs({name});"))
        elif kind == "LiteralInteger":
            if q == "":
                params.append(Param(f"u32 {name}", None, f"w.Word({name});"))
            elif q == "?":
                params.append(Param(f"std::optional<u32> {name}", "std::nullopt",
                                    f"w.OptionalWord({name});"))
            else:
                params.append(Param(f"WordSpan {name}", "{}", f"w.Words({name});"))
        elif kind == "LiteralString" and q == "":
            params.append(Param(f"std::string_view {name}", None, f"w.String({name});"))
        elif kind in VALUE_ENUMS and q in ("", "?"):
            if q == "":
                params.append(Param(f"spv::{kind} {name}", None,
                                    f"w.Word(static_cast<u32>({name}));"))
            else:
                params.append(Param(f"std::optional<spv::{kind}> {name}", "std::nullopt",
                                    f"w.OptionalEnum({name});"))
        elif kind in MASK_ENUMS and q in ("", "?"):
            # An optional mask is written whenever given, even as 0, and left out when nullopt.
            mask_type = f"spv::{kind}Mask"
            decl = f"std::optional<{mask_type}> {name}" if q == "?" else f"{mask_type} {name}"
            default = "std::nullopt" if q == "?" else None
            if kind in mask_params:
                ids, table = mask_params[kind]
                extra = unique(re.sub(r"_operands$", "", name) + "_args")
                span = "IdSpan" if ids else "WordSpan"
                params.append(Param(decl, default, None))
                params.append(Param(f"{span} {extra}", "{}", f"w.Mask({name}, {extra}, {table});"))
            else:
                call = "OptionalEnum" if q == "?" else "Word"
                arg = name if q == "?" else f"static_cast<u32>({name})"
                params.append(Param(decl, default, f"w.{call}({arg});"))
        else:
            return None
    return has_type, has_result, params


def signature(params, with_defaults):
    decls = []
    # Defaults only on a trailing run of parameters that all have one.
    trailing = len(params)
    for i in range(len(params) - 1, -1, -1):
        if params[i] is None:
            continue
        if params[i].default is None:
            break
        trailing = i
    for i, p in enumerate(params):
        if p is None:
            continue
        d = p.decl
        if with_defaults and i >= trailing and p.default is not None:
            d += " = " + p.default
        decls.append(d)
    return ", ".join(decls)


def mask_tables(grammar):
    """Per mask kind: (parameters are all ids, table name) and the table's C++ text."""
    info, text = {}, []
    for kind in grammar["operand_kinds"]:
        if kind["kind"] not in MASK_ENUMS:
            continue
        counts = [0] * 32
        all_ids = True
        any_params = False
        for e in kind["enumerants"]:
            value = int(e["value"], 0)
            p = e.get("parameters", [])
            if value == 0 or not p:
                continue
            any_params = True
            counts[value.bit_length() - 1] = len(p)
            all_ids = all_ids and all(x["kind"] in ID_KINDS for x in p)
        if any_params:
            table = f"k{kind['kind']}Params"
            info[kind["kind"]] = (all_ids, table)
            text.append(f"constexpr MaskParams {table}{{{{{', '.join(map(str, counts))}}}}};")
    return info, text


def decoration_names(grammar):
    """The C++ text of DecorationName: the grammar's name of each decoration value."""
    cases, seen = [], set()
    for kind in grammar["operand_kinds"]:
        if kind["kind"] != "Decoration":
            continue
        for e in kind["enumerants"]:
            value = int(str(e["value"]), 0)
            if value not in seen:  # aliases share a value: the first name stands
                seen.add(value)
                cases.append(f'    case {value}: return "{e["enumerant"]}";')
    return ("const char* DecorationName(spv::Decoration decoration) {\n"
            "    switch (static_cast<u32>(decoration)) {\n" + "\n".join(cases) +
            '\n    default: return "an unknown decoration";\n    }\n}')


def main():
    grammar_dir, out_inc, out_cpp = sys.argv[1:4]
    core = json.load(open(os.path.join(grammar_dir, "spirv.core.grammar.json")))
    mask_params, table_text = mask_tables(core)
    decls, defs, seen = [], [], set()

    for ins in core["instructions"]:
        name = ins["opname"]
        if name in HAND_WRITTEN or name.endswith(SKIP_SUFFIXES):
            continue
        if ins["class"] not in CODE_CLASSES and name not in EXTRA_OPS:
            continue
        parsed = params_of(name, ins.get("operands", []), mask_params)
        if parsed is None:
            sys.exit(f"gen_instructions.py: {name} has an operand kind this generator lacks")
        has_type, has_result, params = parsed
        if name in seen:
            continue
        seen.add(name)
        ret = "Id" if has_result else "void"
        decls.append(f"{ret} {name}({signature(params, True)});")
        if name in ALIASES:
            alias = ALIASES[name]
            args = ", ".join(p.decl.split()[-1] for p in params if p is not None)
            decls.append(f"{ret} {alias}({signature(params, True)}) {{ return {name}({args}); }}")
        body = [f"    Writer w = Code(spv::Op::{name}, \"{name}\", "
                f"{'true' if name in TERMINATORS else 'false'});"]
        for p in params:
            if p is None:
                body.append("    const Id result = w.Result();")
            elif p.write:
                body.append("    " + p.write)
        body.append("    w.End();")
        if has_result:
            body.append("    return result;")
        defs.append(f"{ret} Module::{name}({signature(params, False)}) {{\n" + "\n".join(body) +
                    "\n}")

    for file, getter in EXT_SETS:
        ext = json.load(open(os.path.join(grammar_dir, file)))
        for ins in ext["instructions"]:
            base = ins["opname"]
            name = "Op" + base
            if name in seen:
                sys.exit(f"gen_instructions.py: {name} defined twice")
            seen.add(name)
            parsed = params_of(name, ins.get("operands", []), mask_params)
            if parsed is None:
                sys.exit(f"gen_instructions.py: {name} has an operand kind this generator lacks")
            params = parsed[2]
            void = base in VOID_EXT_OPS
            if not void:
                params = [Param("Id result_type", None, None)] + params
            refs = [p for p in params if p and p.write]
            singles = [p.decl.split()[1] for p in refs if p.decl.startswith("Id ")]
            spans = [p.decl.split()[1] for p in refs if p.decl.startswith("IdSpan ")]
            if len(spans) > 1 or len(singles) + len(spans) != len(refs):
                sys.exit(f"gen_instructions.py: {name} has operands this generator cannot pass")
            rt = "TypeVoid()" if void else "result_type"
            args = "{" + ", ".join(singles) + "}"
            call = f"ExtInst({rt}, {getter}(), {ins['opcode']}, {args}"
            call += f", {spans[0]})" if spans else ")"
            decls.append(f"Id {name}({signature(params, True)});")
            defs.append(f"Id Module::{name}({signature(params, False)}) {{\n    return {call};\n}}")

    with open(out_inc, "w") as f:
        f.write("// Generated by gen_instructions.py from the SPIR-V grammar; do not edit.\n")
        f.write("\n".join(decls) + "\n")
    with open(out_cpp, "w") as f:
        f.write("// Generated by gen_instructions.py from the SPIR-V grammar; do not edit.\n")
        f.write('#include "shader_recompiler/backend/spirv/module/writer.h"\n\n')
        f.write("namespace Spirv {\nnamespace {\n" + "\n".join(table_text) + "\n}\n\n")
        f.write("\n\n".join(defs) + "\n\n" + decoration_names(core) + "\n\n} // namespace Spirv\n")


if __name__ == "__main__":
    main()
