// Fixed-function render state as the registers encode it: primitive type, depth and stencil tests,
// rasterizer modes, blending and the colour logic operation. Values are the hardware field codes, so
// a register field casts straight to its enumeration.
#pragma once

#include <type_traits>

#include "common/types.h"

namespace AmdGpu {

// VGT_PRIMITIVE_TYPE.
enum class PrimitiveType : u32 {
    None = 0,
    PointList = 1,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleFan = 5,
    TriangleStrip = 6,
    PatchPrimitive = 9,
    AdjLineList = 10,
    AdjLineStrip = 11,
    AdjTriangleList = 12,
    AdjTriangleStrip = 13,
    RectList = 17,
    LineLoop = 18,
    QuadList = 19,
    QuadStrip = 20,
    Polygon = 21,
};

// The type field of a VGT_PRIMITIVE_TYPE value, bits 0-4: the bits above it are no part of the
// type, and everything that reads the type (the pipeline key first) reads this field.
constexpr PrimitiveType PrimitiveTypeField(u32 vgt_primitive_type) {
    return static_cast<PrimitiveType>(vgt_primitive_type & 0x1F);
}

// Depth and stencil compare functions of DB_DEPTH_CONTROL.
enum class CompareFunc : u32 {
    Never = 0,
    Less = 1,
    Equal = 2,
    LessEqual = 3,
    Greater = 4,
    NotEqual = 5,
    GreaterEqual = 6,
    Always = 7,
};

// Stencil operations of DB_STENCIL_CONTROL, 4 bits each.
enum class StencilFunc : u32 {
    Keep = 0,
    Zero = 1,
    Ones = 2,
    ReplaceTest = 3,
    ReplaceOp = 4,
    AddClamp = 5,
    SubClamp = 6,
    Invert = 7,
    AddWrap = 8,
    SubWrap = 9,
    And = 10,
    Or = 11,
    Xor = 12,
    Nand = 13,
    Nor = 14,
    Xnor = 15,
};

// Polygon fill modes of PA_SU_SC_MODE_CNTL.
enum class PolygonMode : u32 {
    Point = 0,
    Line = 1,
    Fill = 2,
};

enum class CullMode : u32 {
    None = 0,
    Front = 1,
    Back = 2,
    FrontAndBack = 3,
};

enum class FrontFace : u32 {
    CounterClockwise = 0,
    Clockwise = 1,
};

// CB_BLENDn_CONTROL, one register per colour target.
struct BlendControl {
    static constexpr u32 RegIndex = 0xA1E0;

    enum class BlendFactor : u32 {
        Zero = 0,
        One = 1,
        SrcColor = 2,
        OneMinusSrcColor = 3,
        SrcAlpha = 4,
        OneMinusSrcAlpha = 5,
        DstAlpha = 6,
        OneMinusDstAlpha = 7,
        DstColor = 8,
        OneMinusDstColor = 9,
        SrcAlphaSaturate = 10,
        ConstantColor = 13,
        OneMinusConstantColor = 14,
        Src1Color = 15,
        OneMinusSrc1Color = 16,
        Src1Alpha = 17,
        OneMinusSrc1Alpha = 18,
        ConstantAlpha = 19,
        OneMinusConstantAlpha = 20,
    };

    enum class BlendFunc : u32 {
        Add = 0,
        Subtract = 1,
        Min = 2,
        Max = 3,
        ReverseSubtract = 4,
    };

    u32 raw;

    BlendFactor ColorSrcFactor() const { return BlendFactor(raw & 0x1F); }
    BlendFunc ColorFunc() const { return BlendFunc((raw >> 5) & 0x7); }
    BlendFactor ColorDstFactor() const { return BlendFactor((raw >> 8) & 0x1F); }
    BlendFactor AlphaSrcFactor() const { return BlendFactor((raw >> 16) & 0x1F); }
    BlendFunc AlphaFunc() const { return BlendFunc((raw >> 21) & 0x7); }
    BlendFactor AlphaDstFactor() const { return BlendFactor((raw >> 24) & 0x1F); }
    bool SeparateAlphaBlend() const { return (raw >> 29) & 1; }
    bool Enable() const { return (raw >> 30) & 1; }
};

// CB_COLOR_CONTROL.
struct ColorControl {
    static constexpr u32 RegIndex = 0xA202;

    enum class OperationMode : u32 {
        Disable = 0,
        Normal = 1,
        EliminateFastClear = 2,
        Resolve = 3,
        FmaskDecompress = 5,
    };

    // ROP3 codes: the result as a function of source S (0xCC), destination D (0xAA) and pattern P
    // (0xF0).
    enum class LogicOp : u32 {
        Clear = 0x00,
        Nor = 0x11,
        AndInverted = 0x22,
        CopyInverted = 0x33,
        AndReverse = 0x44,
        Invert = 0x55,
        // P xor D: the pattern operand has no host counterpart.
        PatternXor = 0x5A,
        Xor = 0x66,
        Nand = 0x77,
        And = 0x88,
        Equiv = 0x99,
        NoOp = 0xAA,
        OrInverted = 0xBB,
        Copy = 0xCC,
        OrReverse = 0xDD,
        Or = 0xEE,
        Set = 0xFF,
    };

    u32 raw;

    bool DegammaEnable() const { return (raw >> 3) & 1; }
    OperationMode Mode() const { return OperationMode((raw >> 4) & 0x7); }
    LogicOp Rop3() const { return LogicOp((raw >> 16) & 0xFF); }
};

static_assert(sizeof(BlendControl) == 4 && std::is_standard_layout_v<BlendControl>);
static_assert(sizeof(ColorControl) == 4 && std::is_standard_layout_v<ColorControl>);

} // namespace AmdGpu
